# Tcl procedures of the script engine (EngineState.java), in a namespace of
# their own. Around each evaluation snapshot and report find the script's scalar
# globals that it created, wrote (also with the value they had) or unset,
# through a write and unset trace on each global scalar there was before, which
# takes itself away at its first call (a loop at global level pays for one call,
# not one per write); the globals that the interpreter had when the engine
# started are left out. The engine's Java commands changed and removed hear of
# them. Each evaluation, nested ones too, has its level in saved: the names there
# were before it and the names it touched. defined runs before each proc command
# and tells procDefined where the command stands (see ErrorLocation.java); it
# never makes the command fail.
namespace eval ::mirn::engine {
    variable skip {}
    variable saved {}
    foreach n [info globals] { dict set skip $n {} }
    dict set skip errorInfo {}
    dict set skip errorCode {}
    proc Scalars {} {
        variable skip
        set names {}
        foreach n [info globals] {
            if {![dict exists $skip $n] && [info exists ::$n] && ![array exists ::$n]} {
                lappend names $n
            }
        }
        return $names
    }
    proc snapshot {} {
        variable saved
        set level [llength $saved]
        set before {}
        foreach n [Scalars] {
            dict set before $n {}
            trace add variable ::$n {write unset} [list ::mirn::engine::Touched $level $n]
        }
        lappend saved [list $before {}]
        return
    }
    proc Touched {level n args} {
        variable saved
        set touched [lindex $saved $level 1]
        dict set touched $n {}
        lset saved $level 1 $touched
        catch {trace remove variable ::$n {write unset} \
                [list ::mirn::engine::Touched $level $n]}
    }
    proc report {} {
        variable saved
        set level [expr {[llength $saved] - 1}]
        lassign [lindex $saved end] before touched
        set saved [lrange $saved 0 end-1]
        foreach n [dict keys $before] {
            catch {trace remove variable ::$n {write unset} \
                    [list ::mirn::engine::Touched $level $n]}
        }
        foreach n [Scalars] {
            if {![dict exists $before $n] || [dict exists $touched $n]} {
                changed $n [set ::$n]
            }
            dict unset before $n
        }
        foreach n [dict keys $before] { removed $n }
    }
    proc defined {cmd op} {
        set f [info frame -2]
        if {[dict get $f type] eq {eval} && [dict exists $f line]
                && [llength $cmd] == 4} {
            catch {procDefined [lindex $cmd 1] [uplevel 1 {namespace current}] \
                    [dict get $f line] [dict get $f cmd] [lindex $cmd 3]}
        }
    }
}
trace add execution proc enter ::mirn::engine::defined
