#!/usr/bin/env bash
# The bash completion of quorvan-lab as bash runs it: each case sets the
# words of a command line as bash splits them (COMP_WORDS, COMP_CWORD,
# COMP_LINE, COMP_POINT), calls the completion function and compares
# COMPREPLY. The options and the choices it offers are compared with those
# the program's help and refusals name, so that a new option or choice
# missing from the completion fails here.
# Usage: tests/lab/completion_test.sh PROGRAM COMPLETION-FILE
program=$1
completion=$2
source /usr/share/bash-completion/bash_completion || exit 1
source "$completion" || exit 1
failures=0
passes=0

# The words offered for the command line, the last word being completed;
# one a line, sorted.
offered() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_LINE=${COMP_LINE// = /=} # bash splits "--rule=an" into three words
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _quorvan_lab quorvan-lab "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}

# expect NAME "WORDS ONE A LINE" COMMAND LINE...
expect() {
    local name=$1 wanted=$2
    shift 2
    local got
    got=$(offered "$@")
    wanted=$(printf '%s\n' "$wanted" | sed '/^$/d' | sort)
    if [[ "$got" == "$wanted" ]]; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        printf 'FAIL %s: for "%s"\n  expected: %s\n  offered:  %s\n' "$name" "$*" "${wanted//$'\n'/ }" "${got//$'\n'/ }"
    fi
}

# The choices a refusal of the option names: "expected a, b or c, got 'x'".
choices() {
    "$program" sync "$1" "$2" 2>&1 >/dev/null |
        sed -n "s/^quorvan-lab: $1: expected \(.*\), got '.*$/\1/p" | sed 's/ or /, /' | tr -s ', ' '\n'
}
# Every option that the help of sync lists.
options=$(COLUMNS=80 "$program" sync --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n')
attacks=$(choices --attack unheard-of)
rules=$(choices --rule unheard-of)
formats=$(choices --format unheard-of)
columns=$(choices --columns unheard-of)
for list in options attacks rules formats columns; do
    if [[ $(wc -l <<<"${!list}") -lt 2 ]]; then
        echo "FAIL: the program names fewer than two $list: ${!list}"
        exit 1
    fi
done

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
mkdir "$folder/plots"
touch "$folder/steps.png" "$folder/fit.svg" "$folder/notes.txt" "$folder/rows.jsonl"

# The commands, as the program's help lists them: a word alone on a line after "Subcommands:".
commands=$("$program" --help | awk '/^Subcommands:/ { listed = 1; next } listed && /^[a-z]+$/')
expect Command "$commands"$'\n-h\n--help\n--version' quorvan-lab ''
expect CommandBegun sync quorvan-lab sy
expect ProgramOptions $'--help\n--version' quorvan-lab --
expect EveryOptionOfSync "$options" quorvan-lab sync -
expect LongOptionsBegun $'--runs\n--runs-out\n--rule' quorvan-lab sync -K 3 --ru
expect Attacks "$attacks" quorvan-lab sync --attack ''
expect AttackBegun $'geometric\ngenetic' quorvan-lab sync --runs 9 --attack ge
expect SecondAttackOfAList $'none,geometric\nnone,genetic' quorvan-lab sync --attack none,ge
expect QueryChoices $'none\nauto' quorvan-lab sync --queries ''
expect Rules "$rules" quorvan-lab sync --rule ''
expect RuleAfterEqualsSign anti-hebbian quorvan-lab sync --rule = an
expect Formats "$formats" quorvan-lab sync --format ''
expect FormatBegun $'json\njsonl' quorvan-lab sync --format j
expect Columns "$columns" quorvan-lab sync --columns ''
expect LastColumnOfAList $'K,steps_max\nK,steps_mean\nK,steps_median' quorvan-lab sync --columns K,steps_m
expect ColumnsAfterEqualsSign 'L,wall_s' quorvan-lab sync --columns = L,wa
expect NothingForANumber '' quorvan-lab sync --runs ''
expect NothingForAList '' quorvan-lab sync -L 1.
expect NothingAfterAnUnknownCommand '' quorvan-lab frobnicate --
cd "$folder" || exit 1
expect PlotImagesAndFolders $'fit.svg\nplots\nsteps.png' quorvan-lab sync --plot ''
expect MergeReadsJsonLines $'plots\nrows.jsonl' quorvan-lab merge ''
expect MergeOptions $'--format' quorvan-lab merge rows.jsonl --fo
cd - >/dev/null || exit 1

echo "$passes passed, $failures failed"
((failures == 0))
