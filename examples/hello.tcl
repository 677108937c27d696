# A first script: procedures, lists, dicts and formatted output.
proc greet {who} {
    return "Hello, $who!"
}

puts [greet "Tcl on the JVM"]

set primes {}
for {set n 2} {[llength $primes] < 10} {incr n} {
    set prime 1
    foreach p $primes {
        if {$n % $p == 0} { set prime 0; break }
    }
    if {$prime} { lappend primes $n }
}
puts "The first ten primes: $primes"

set ages [dict create alice 31 bob 27 carol 45]
dict for {name age} $ages {
    puts [format "%-6s %3d" $name $age]
}
puts "Oldest: [lindex [lsort -stride 2 -index 1 -integer -decreasing $ages] 0]"
