# What tclsh tells a script about how it was started.
puts "argv0=$argv0"
puts "argc=$argc"
foreach a $argv { puts "arg=<$a>" }
puts "script=[file tail [info script]]"
puts "interactive=$tcl_interactive"
exit [llength $argv]
