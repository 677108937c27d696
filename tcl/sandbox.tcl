# The host's side of a sandbox (Sandbox.java), evaluated in the host's
# ::korval::sandbox namespace. The sandbox keeps a hidden copy of the commands
# the host needs there (after, the command count), which its scripts cannot
# reach or replace. Outside an evaluation its command and time limits are set
# where the next command passes them, so that nothing of the sandbox runs
# outside one (a variable trace, a timer).
namespace eval ::korval::sandbox {
    proc create {sb} {
        interp create -safe -- $sb
        interp eval $sb {
            rename ::tcl::info::cmdcount ::korval_cmdcount
            rename ::after ::korval_after
        }
        interp hide $sb korval_cmdcount
        interp hide $sb korval_after
        interp hide $sb interp
        interp alias $sb ::tcl::info::cmdcount {} interp invokehidden $sb korval_cmdcount
        interp alias $sb ::after {} interp invokehidden $sb korval_after
        stop $sb
    }
    proc free {sb} {
        interp limit $sb time -seconds {} -command {}
        interp limit $sb commands -value {}
        interp invokehidden $sb korval_cmdcount
    }
    proc arm {sb commands first check} {
        set count [free $sb]
        if {$commands ne {}} {
            interp limit $sb commands -value [expr {$count + $commands}] -granularity 1
        }
        interp limit $sb time -seconds [expr {$first / 1000}] \
            -milliseconds [expr {$first % 1000}] -granularity 1 \
            -command [list [namespace current]::tick $sb $check]
        return $count
    }
    proc tick {sb check} {
        set next [{*}$check]
        if {$next ne {}} {
            interp limit $sb time -seconds [expr {$next / 1000}] \
                -milliseconds [expr {$next % 1000}]
        }
    }
    proc stop {sb} {
        free $sb
        foreach id [interp invokehidden $sb korval_after info] {
            interp invokehidden $sb korval_after cancel $id
        }
        set count [interp invokehidden $sb korval_cmdcount]
        interp limit $sb commands -value $count -granularity 1
        interp limit $sb time -seconds 0 -milliseconds 0 -granularity 1
        return $count
    }
    proc run {sb script cap token} {
        set code [catch {interp eval $sb $script} result options]
        if {$cap ne {} && [string length $result] > $cap} {
            set code 1
            set options [dict create -code 1 -level 0 -errorcode [list KORVAL LIMIT RESULT $token]]
            set result "result of [string length $result] characters exceeds the limit of $cap"
        } elseif {$code == 1} {
            set suffix "\n    invoked from within\n\"interp eval \$sb \$script\""
            set info [dict get $options -errorinfo]
            if {[string match *$suffix $info]} {
                dict set options -errorinfo [string range $info 0 end-[string length $suffix]]
            }
            dict unset options -errorline
            set stack [dict get $options -errorstack]
            if {[lindex $stack end-1] eq {CALL}
                    && [lindex $stack end 0] eq "[namespace current]::run"} {
                dict set options -errorstack [lrange $stack 0 end-2]
            }
        }
        # The outcome as variables of the sandbox's namespace, for Java to read.
        namespace upvar [namespace current]::$sb code c count n
        set c $code
        set n 0
        dict for {key value} $options {
            set [namespace current]::${sb}::k$n $key
            set [namespace current]::${sb}::v$n $value
            incr n
        }
        return $result
    }
}
