# Errors, catch and the exit status: this script exits with status 3.
proc risky {n} {
    if {$n > 2} {
        error "too big: $n" "" [list RISKY $n]
    }
    return [expr {$n * 10}]
}

foreach n {1 2 3} {
    if {[catch {risky $n} result options]} {
        puts "risky $n failed: $result ([dict get $options -errorcode])"
    } else {
        puts "risky $n = $result"
    }
}
puts stderr "leaving with status 3"
exit 3
