# Turns `quorvan-lab merge --help` (unwrapped, COLUMNS=1000) into help2man's
# include section of the merge command: its description, usage, positionals
# and options, each option a tagged paragraph; the notes that follow, which
# the sync command's help shares, are left to the page's DESCRIPTION.
function roff(text) {
  gsub(/\\/, "\\e", text)
  gsub(/-/, "\\-", text)
  sub(/^[.']/, "\\\\&&", text)
  return text
}
BEGIN { print "[MERGE COMMAND]" }
/^Options:$/ { options = 1 }
/^$/ { if (options) exit; next }
/^(Positionals|Options):$/ { print ".SS " substr($0, 1, length($0) - 1); next }
/^Usage: / { print ".PP"; print ".B " roff(substr($0, 8)); print ".PP"; next }
/^  [^ ]/ {
  entry = substr($0, 3)
  split_at = match(entry, /  +/)
  print ".TP"
  print ".B " roff(split_at ? substr(entry, 1, split_at - 1) : entry)
  if (split_at) print roff(substr(entry, split_at + RLENGTH))
  next
}
/^   / { sub(/^ +/, ""); print roff($0); next }
{ print roff($0) }
