# An error inside a loop at the script's top level: tclsh evaluates that level command
# by command, so the stack trace names the loop's body.
set total 0
for {set x 1} {$x <= 3} {incr x} {
    incr total $x
    if {$x == 3} {
        error "stopped at $x after $total"
    }
}
