# Writes far more than a pipe holds; the reader goes away after the first line.
proc lines {n} {
    for {set i 0} {$i < $n} {incr i} {
        puts "line $i"
    }
}
lines 1000000
puts stderr "not reached"
