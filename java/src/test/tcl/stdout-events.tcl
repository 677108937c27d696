# A writable event on standard output fires once the event loop runs.
after 5000 {set done "no event"}
fileevent stdout writable {
    fileevent stdout writable {}
    set done "writable"
}
vwait done
puts $done
