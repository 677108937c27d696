# The sandboxed script engine's side of script-engine.tcl
# (SandboxedTclScriptEngine.java). Evaluated in the isolated sandbox before that
# script, it gives the three commands that the full engine has in Java as
# procedures that note what they hear; collect hands the notes to the host as
# one list after each evaluation (changed NAME VALUE, removed NAME, proc NAME NS
# LINE CMD BODY), since the sandbox reaches nothing of the host but through the
# results of its evaluations.
namespace eval ::mirn::engine {
    variable notes {}
    proc changed {n v} {
        variable notes
        lappend notes changed $n $v
        return
    }
    proc removed {n} {
        variable notes
        lappend notes removed $n
        return
    }
    proc procDefined {name ns line cmd body} {
        variable notes
        lappend notes proc $name $ns $line $cmd $body
        return
    }
    proc collect {} {
        variable notes
        set collected $notes
        set notes {}
        return $collected
    }
}
