# Run by the shell from the module path and from a jlink image: Tcl's script library, and the
# java command reflecting over java.base, down to an object of a class that java.util does not
# export (an ArrayList's iterator), reached through its public interface.
puts "hello [expr {6 * 7}]"
puts [clock format 0 -gmt 1 -format %Y]
set l [java new java.util.ArrayList]
java call $l add one
java call $l add two
set words {}
set it [java call $l iterator]
while {[java call $it hasNext]} {
    lappend words [java call $it next]
}
puts $words
