# A script that ends in vwait forever keeps serving events until one of them exits.
set n 0
proc beat {} {
    global n
    puts "beat [incr n]"
    if {$n == 3} {
        puts "leaving"
        exit 5
    }
    after 10 beat
}
after 10 beat
vwait forever
