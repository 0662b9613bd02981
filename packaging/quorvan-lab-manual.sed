# Edits help2man's page of quorvan-lab: lines left-aligned and words not
# hyphenated (column names hold underscores), the figures of the machine
# that made it dropped, as in "(here 15)", and each example's command on a
# line of its own, unfilled.
/^\.TH /a\
.ad l\
.nh
s/ (here [^)]*)//g
/^\\f(CW/{
i\
.nf
a\
.fi
}
