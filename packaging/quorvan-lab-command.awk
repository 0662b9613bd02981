# Turns `quorvan-lab COMMAND --help` (unwrapped, COLUMNS=1000) into help2man's
# include section of the command named by the variable `command` (awk -v
# command=merge): its description, usage, positionals and options, each
# option a tagged paragraph; the notes that follow are left to the page's
# DESCRIPTION.
function roff(text) {
  gsub(/\\/, "\\e", text)
  gsub(/-/, "\\-", text)
  sub(/^[.']/, "\\\\&&", text)
  return text
}
BEGIN { print "[" toupper(command) " COMMAND]" }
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
