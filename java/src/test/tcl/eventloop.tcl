# Timers, idle callbacks, update, vwait and file events on a pipe.
lassign [chan pipe] r w
fconfigure $r -blocking 0
fconfigure $w -buffering line
set got {}
fileevent $r readable {
    if {[gets $r line] >= 0} {
        lappend got $line
        if {[llength $got] == 3} { set ::piped 1 }
    }
}
after 10 { puts $w one }
after 20 { puts $w two }
after 30 { puts $w three }
vwait piped
puts "piped: $got"

set order {}
after idle { lappend order idle }
after 0 { lappend order timer }
update
puts "update ran: [lsort $order]"

set n 0
proc count {} { global n; if {[incr n] < 5} { after 5 count } else { set ::counted 1 } }
count
vwait counted
puts "counted to $n"
close $r; close $w
