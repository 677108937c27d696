# exit from inside procedures, a catch and an uplevel still ends the script.
proc deep {n} {
    if {$n == 0} {
        puts "exiting"
        catch { uplevel #0 {exit 7} }
        puts "not reached"
    }
    deep [expr {$n - 1}]
}
deep 5
puts "not reached either"
