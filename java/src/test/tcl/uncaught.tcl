# An error nobody catches: tclsh prints the stack trace and exits with 1.
proc inner {x} {
    error "bad value: $x" "" [list APP BAD $x]
}
proc outer {} {
    inner 42
}
puts "before"
outer
puts "never printed"
