/*
 * Holds the prose of the help as string literals, which the command line hands to CLI11 as
 * descriptions and footers. WrappingFormatter then passes each text through Wrap, so the line
 * breaks of the source mean nothing and only \n starts a new paragraph. Adjacent literals join
 * with nothing between them, so a piece that breaks off inside a sentence must keep its trailing
 * space. The texts end without \n because the formatter adds it.
 */
#include "command_help.h"

namespace quorvan::lab {

std::string ProgramDescription() {
  return "Batch statistics of the synchronisation of two tree parity machines, with learning rules and "
         "eavesdroppers.";
}

// Shown in two places: at the head of sync's own help, and in the help of the whole program, where
// make_expanded wraps it two columns narrower and indents it by two spaces.
std::string SyncDescription() {
  return "Run seeded synchronisation runs for each shape and print their statistics, one row per shape as soon as "
         "it is done.";
}

// Serves as the footer of both sync and the whole program, so it must read well under either.
// make_expanded prints no footers, so the help that lists every command carries this one alone,
// once, at its end.
std::string SyncFooter() {
  // The formulas can be checked by hand. For K = 3 and N = 100 a step costs 3*100+4 = 304 bits, so
  // a run of 400 steps exchanges 121600 bits, which div 1024 makes 118 kbit. The shape limit
  // 2*L*K*N below 2^31 is then 600*L below 2147483648, so L may be at most 3579139. The signal
  // statuses follow the shell's 128 plus the signal number: 130 for SIGINT (2), 143 for SIGTERM
  // (15) and 141 for SIGPIPE (13). An example line that starts with "$ " after its spaces is never
  // wrapped, so it can be copied whole.
  return "Numbers are decimal, or hexadecimal after 0x (H of --queries is decimal).\n\n"
         "Figures of a shape: the share of all runs that synchronised, with its 95% Wilson interval; steps to "
         "synchronise over the successful runs only (mean, sd, median, 90th percentile by nearest rank, max); over "
         "all runs, successful or not: mean agreeing steps, and mean data exchanged in kbit (the window's figure: "
         "(K*N+4) bits a step, the K*N input bits and 4 more, times the run's steps, div 1024, per run), and the "
         "share of runs an attack broke (by --success, an eavesdropper held A's weights when A and B became "
         "equal), with its interval; wall time and runs per second. CSV, JSON and JSON Lines have the same columns "
         "whatever the "
         "options, and the table those of --columns; a figure that does not apply is empty (CSV), null (JSON) or "
         "'-' (table). A shape needs K, N, L of at least "
         "1 with 2*L*K*N below 2^31 (the engine's 32-bit distances, fields and weights) and (K*N+4)*steps below "
         "2^63 for its step limit.\n\n"
         "Attacks: every eavesdropper learns by the run's rule, only on steps where A and B agree, and draws only "
         "from a generator of its own, so A and B's run is the same with any attack or none. An attack succeeds "
         "in a run when, on the step A and B become equal, one of its eavesdroppers holds weights equal to A's "
         "(--success exact), or, as some papers count it, weights whose overlap with A's is at least q "
         "(--success overlap:q or mean-overlap:q).\n\n"
         "Fits, for a range over L, one set per K and N over its complete shapes, each a record of its own: mean "
         "steps ~ a*L^b by weighted least squares of ln(mean steps) against ln L, each shape weighted by the "
         "inverse variance of its ln(mean), from the standard error sd/sqrt(successful runs) (shapes with fewer "
         "than two successful runs, or no spread, are left out); with --attack, attack success ~ exp(-y*(L-L0)) "
         "by maximum likelihood on the broken runs out of all runs of each shape (shapes where no run was broken "
         "count; shapes where more than half were broken, or the share of --plateau, are the plateau and are left out; "
         "--fit-l narrows the L of both fits). Standard errors come "
         "from the fit's covariance (the inverse Fisher information for the exponential, the delta method for a "
         "and L0), multiplied by sqrt(chi2/dof) when the shapes scatter more than their errors allow; chi2 and "
         "dof are given.\n\n"
         "Exit status: 0 on success; 2 for a refused request, a plot file that cannot be opened for writing among "
         "them (one line on standard error, nothing on standard output); 1 when the report cannot be written, or "
         "the plot after the report; 130 or 143 when stopped by SIGINT or "
         "SIGTERM, after the rows finished so far (the stopped shape marked partial); 3 when --stop-if-longer "
         "stopped it, likewise; 141, silently, when the reader of standard output goes away.\n\n"
         "Time: on a terminal, standard error shows the runs done, the rate, the time gone and, after 10 s, an "
         "estimate of the rest (the remaining runs at the pace so far, with its standard error from the spread of "
         "the runs finished in each second). A request estimated at more than an hour says so once on standard "
         "error, and goes on.\n"
         "\n"
         "Examples:\n"
         "  $ quorvan-lab sync -K 3 -N 100 -L 1..8 --runs 2000 --plot steps.pdf\n"
         "  Mean steps over L = 1..8, the power law fitted to them, and its chart as a PDF for a paper.\n"
         "\n"
         "  $ quorvan-lab sync -K 3 -N 100 -L 1..5 --attack geometric,majority --rule hebbian,random-walk\n"
         "  A sweep: each attack under each rule, a series of its own in the table, the fits and the plot.\n"
         "\n"
         "  $ quorvan-lab sync -K 3 -N 100 -L 3 --attack geometric --queries none,auto\n"
         "  The same attack with random inputs and with queries whose H is found for each shape.\n"
         "\n"
         "  $ quorvan-lab sync -K 3 -N 100 -L 1..5 --attack geometric --runs-out part1.runs\n"
         "  Every run's record kept beside the rows, for quorvan-lab merge to join with later batches.\n"
         "\n"
         "  $ quorvan-lab sync -L 1..6 --columns K,N,L,steps_mean,steps_sd,wall_s\n"
         "  The table with the columns chosen.\n"
         "\n"
         "  $ quorvan-lab sync -L 1..6 --format jsonl | jq -c 'select(.record == \"shape\")'\n"
         "  One JSON object a line for a script, each shape as soon as it is done.\n"
         "\n"
         "  $ mpirun -n 4 quorvan-lab sync -K 3 -N 100 -L 1..8\n"
         "  $ mpirun --allow-run-as-root -n 4 quorvan-lab sync -K 3 -N 100 -L 1..8\n"
         "  The runs spread over four processes of an MPI job; the second line as root.";
}

std::string MergeDescription() {
  // The median and p90 cannot be worked out from the rows' own medians. Steps 1, 2, 9 and 2, 2, 2
  // both have the median 2, yet joined with 3, 4, 5 the middle pair is 3 and 4 in the first case,
  // 2 and 3 in the second. Means and spreads can be combined from counts, means and sds, hence the
  // sd "to rounding". Status 4 is named here and again in MergeFooter, so the two must change
  // together.
  return "Merge the saved output of sync (--format jsonl) or its runs (--runs-out) from one or more "
         "invocations of one request, such as batches extended with --first, into the rows of the whole "
         "batch; fit and plot them again and write them in any format, running nothing. Runs give every "
         "figure exactly as the whole batch gives it; rows every figure but the median and p90, which "
         "need the runs' steps (they are left empty), and the sd to rounding. Parts whose requests differ "
         "in their shapes or in choices a request sweeps join into one study, each difference a series of its "
         "own; parts that differ in anything else (the seed, the pilot), and records that do not belong to "
         "their own settings record or hold figures their runs cannot have, are refused, naming the file, "
         "line and field. A stopped or cut "
         "part gives its finished rows and runs; when the parts lack runs of the grid, the rows they "
         "hold are written marked incomplete and the status is 4.";
}

std::string MergeFooter() {
  // Status 2 also covers what ReadCommand refuses before a part is opened: --columns with a format
  // other than the table, a plot name without a known ending, or a bad name for --fits-out. The
  // first three commands form one example and depend on each other: the first batch makes runs 0
  // to 999, --first 1000 makes the second start at run 1000, and the merge reads the two files
  // they wrote, 1000 + 1000 = 2000 runs a shape.
  return "Exit status: 0 when the parts hold every run of their grid; 4 when they do not, after the rows they hold "
         "(cells they hold only some runs of marked partial; one line on standard error names the first such "
         "cell); 2 for a refused request or part, a file that cannot be opened among them (one line on standard "
         "error naming the file, its line and the field, nothing on standard output); 1 for a line longer than "
         "any record, memory running out, a read that fails part way, or a report, fits file or plot that cannot "
         "be written; 130 or 143 when stopped by SIGINT or SIGTERM, even while waiting for a part's writer (the "
         "output one document marked stopped); 141, silently, when the reader of standard output goes away.\n"
         "\n"
         "Examples:\n"
         "  $ quorvan-lab sync -K 3 -N 100 -L 1..5 --attack geometric --runs 1000 --runs-out a.runs\n"
         "  $ quorvan-lab sync -K 3 -N 100 -L 1..5 --attack geometric --first 1000 --runs 1000 --runs-out b.runs\n"
         "  $ quorvan-lab merge a.runs b.runs --plot attack.pdf\n"
         "  Two batches of one request made apart, merged into 2000 runs a shape, fitted and drawn as a PDF.\n"
         "\n"
         "  $ quorvan-lab merge a.runs\n"
         "  What a stopped study holds, and the first cell that lacks runs, to be made with --first.\n"
         "\n"
         "  $ quorvan-lab merge docs/queries-study.jsonl --fit-l 2..8 --fits-out fits.csv\n"
         "  Saved rows fitted again over other values of L, the fits written as CSV.";
}

std::string DynamicsDescription() {
  // The two kinds of step are defined in the brackets because the shares are counted by them: a
  // step in which neither network moves the unit is neither attractive nor repulsive.
  return "Run the runs of sync's request and report how they synchronise step by step: the mean overlap of A and B "
         "and of the best eavesdropper with A at each step, and for each pair, in bins of a hidden unit's overlap "
         "before a step, the mean change of that overlap and the shares of attractive steps (both networks move "
         "the unit) and repulsive ones (only one does).";
}

std::string DynamicsFooter() {
  // Pointing to sync's help works because ReadCommand sends both commands through MakeRequest,
  // each with its own bit. If dynamics came to read its request in another way, this sentence
  // would have to change too.
  return "The runs are sync's runs, seeded alike, so that the end figures are those sync gives; the options of "
         "the request are sync's (see quorvan-lab sync --help).\n"
         "\n"
         "Examples:\n"
         "  $ quorvan-lab dynamics -K 3 -N 100 -L 3,6 --attack geometric --runs 1000 --plot dynamics.png\n"
         "  The overlaps of A and B and of a geometric eavesdropper step by step, and why it falls behind.\n"
         "\n"
         "  $ quorvan-lab dynamics -K 3 -N 100 -L 4 --attack geometric --queries none,auto --format jsonl\n"
         "  The same with random inputs and with queries, one record a step and a bin, for a script.";
}

} // namespace quorvan::lab
