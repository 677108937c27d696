# Tcl's event loop: timers, idle callbacks and vwait.
set ticks 0
proc tick {} {
    global ticks done
    incr ticks
    puts "tick $ticks"
    if {$ticks < 3} {
        after 20 tick
    } else {
        after idle {set done 1}
    }
}
after 20 tick
vwait done
puts "done after $ticks ticks"
