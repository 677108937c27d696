puts "first"
set x [expr {6 * 7}]
puts "x=$x"
proc p {a} {
    return "p($a)"
}
puts [p 1]
nosuchcommand
puts "after an error, reading goes on"
puts stderr "to stderr"
