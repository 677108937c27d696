# The host's side of a sandbox (Sandbox.java), evaluated in the host's
# ::korval::sandbox namespace. The sandbox keeps a hidden copy of the commands
# the host needs there (after, the command count, the commands that take a
# channel), which its scripts cannot reach or replace. Outside an evaluation
# its command and time limits are set where the next command passes them, so
# that nothing of the sandbox runs outside one (a variable trace, a timer).
#
# Tcl's command limit is set with ::korval::limitCommands, made in C for
# every wrapper's interpreter, which takes the values below 0 that Tcl's
# counter has after its wrap ("interp limit" refuses them).
#
# A safe interpreter of Tcl 8.6 still reaches past itself in ways that this
# file closes: process-wide state (::tcl::encoding::system), the machine
# (chan pipe, info hostname, pid), the environment and unchecked C helpers
# (::tcl::clock::*), ::tcl::unsupported::*, and its clock, an alias that runs
# in the host outside every limit. Here the clock runs in a helper
# interpreter of the sandbox's own under the sandbox's limits, and a shared
# channel is a channel of the sandbox's own that forwards text to the host's.
namespace eval ::korval::sandbox {
    # The commands whose channel words the sandbox maps to its own channels:
    # for each, the positions of its channel words (after options that the
    # command takes first), or "puts" for puts' optional channel.
    variable channelWords {
        puts puts gets 0 read read flush 0 close 0 eof 0 fblocked 0
        fileevent 0 seek 0 tell 0 fcopy {0 1}
    }
    variable chanWords {
        blocked 0 close 0 configure 0 copy {0 1} eof 0 event 0 flush 0
        gets 0 pending 1 pop 0 push 0 puts puts read read seek 0 tell 0
        truncate 0 postevent 0
    }

    proc create {sb locale} {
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
        wall $sb
        namespace eval $sb {variable channels {}}
        set [namespace current]::${sb}::locale $locale
        stop $sb
    }

    # Takes from the sandbox what reaches past it, and puts its own
    # versions in the place of clock, encoding and the channel commands.
    proc wall {sb} {
        variable channelWords
        interp eval $sb {
            namespace delete ::tcl::clock ::tcl::unsupported
            rename ::clock {}
            rename ::pid {}
            rename ::tcl::chan::pipe {}
            rename ::tcl::info::hostname {}
            rename ::tcl::encoding::system {}
            foreach {ensemble gone} {::chan pipe ::info hostname} {
                namespace ensemble configure $ensemble -map [dict remove \
                    [namespace ensemble configure $ensemble -map] $gone]
            }
            # The loop ran at the sandbox's global level: its variables go,
            # so that scripts find only Tcl's own globals.
            unset ensemble gone
            # The encoding command is hidden in a safe interpreter; its
            # conversions are harmless, and system only answers here.
            namespace eval ::tcl::encoding {
                namespace ensemble create -command ::encoding -map {
                    convertfrom ::tcl::encoding::convertfrom
                    convertto ::tcl::encoding::convertto
                    names ::tcl::encoding::names
                    system ::tcl::encoding::system
                }
            }
        }
        interp alias $sb ::tcl::encoding::system {} [namespace current]::encodingSystem
        interp alias $sb ::clock {} [namespace current]::clock $sb
        # The commands that take a channel see the sandbox's own channel
        # where a script names a shared one.
        foreach cmd [list {*}[dict keys $channelWords] chan zlib] {
            interp eval $sb [list rename ::$cmd ::korval_$cmd]
            interp hide $sb korval_$cmd
            interp alias $sb ::$cmd {} [namespace current]::channelCommand $sb $cmd
        }
    }

    proc encodingSystem {args} {
        if {[llength $args] > 0} {
            return -code error -errorcode {KORVAL SANDBOX ENCODING} \
                "the system encoding cannot be set in a sandbox"
        }
        encoding system
    }

    # Runs one of the sandbox's channel commands with its channel words
    # mapped to the sandbox's own channels. Its error is the sandbox's,
    # raised where the script called it, without the host's frames or the
    # hidden command's name.
    proc channelCommand {sb cmd args} {
        variable channelWords
        variable chanWords
        upvar 0 [namespace current]::${sb}::channels channels
        if {$cmd eq "chan" && [llength $args] > 0} {
            set sub [::tcl::prefix match -error {} \
                [list {*}[dict keys $chanWords] create names] [lindex $args 0]]
            if {[dict exists $chanWords $sub]} {
                set args [list $sub {*}[mapWords [lrange $args 1 end] [dict get $chanWords $sub] $channels]]
            }
        } elseif {$cmd eq "zlib" && [llength $args] >= 3
                && [::tcl::prefix match -error {} {push} [lindex $args 0]] eq "push"} {
            set args [lreplace $args 2 2 [mapName [lindex $args 2] $channels]]
        } elseif {[dict exists $channelWords $cmd]} {
            set args [mapWords $args [dict get $channelWords $cmd] $channels]
        }
        if {[catch {interp invokehidden $sb korval_$cmd {*}$args} result options] != 1} {
            return $result
        }
        set code [dict get $options -errorcode]
        if {[lrange $code 0 1] eq {TCL WRONGARGS}} {
            set result [string map [list "\"korval_$cmd " "\"$cmd "] $result]
        }
        return -code error -errorcode $code $result
    }

    # The words with the channel words at those positions mapped; "puts"
    # and "read" for those commands' options and puts' optional channel.
    proc mapWords {words positions channels} {
        set first 0
        if {$positions in {puts read}} {
            if {[lindex $words 0] eq "-nonewline"} {
                set first 1
            }
            if {$positions eq "puts" && [llength $words] - $first == 1} {
                return [linsert $words $first [mapName stdout $channels]]
            }
            set positions 0
        }
        foreach p $positions {
            set i [expr {$first + $p}]
            if {$i < [llength $words]} {
                lset words $i [mapName [lindex $words $i] $channels]
            }
        }
        return $words
    }

    proc mapName {name channels} {
        if {[dict exists $channels $name]} {
            return [dict get $channels $name]
        }
        return $name
    }

    # Gives the sandbox a channel of its own, under the given name for its
    # scripts, that forwards text to and from the host's channel.
    proc share {sb chan} {
        upvar 0 [namespace current]::${sb}::channels channels
        set modes {}
        if {[chan pending input $chan] >= 0} {lappend modes read}
        if {[chan pending output $chan] >= 0} {lappend modes write}
        set n [dict size $channels]
        set handler korval_forward$n
        set key [namespace current]::${sb}::pending$n
        array set $key {in {} out {}}
        interp alias $sb ::$handler {} [namespace current]::forward $chan $key
        set own [setup $sb korval_chan create $modes ::$handler]
        setup $sb fconfigure $own -encoding utf-8 -translation lf -buffering none
        dict set channels $chan $own
        return $own
    }

    # A forwarding channel's handler: what the sandbox's channel writes
    # arrives on the host's channel, whole characters at a time; what the
    # sandbox reads comes from it. Nothing else of the host's channel is
    # reachable. The array at key holds the bytes not yet passed on, each
    # way.
    proc forward {chan key sub args} {
        upvar #0 $key pending
        switch -- $sub {
            initialize {
                return {initialize finalize watch read write}
            }
            write {
                set data $pending(out)[lindex $args 1]
                set cut [completeUtf8 $data]
                set pending(out) [string range $data $cut end]
                puts -nonewline $chan [encoding convertfrom utf-8 [string range $data 0 $cut-1]]
                return [string length [lindex $args 1]]
            }
            read {
                set count [lindex $args 1]
                if {[string length $pending(in)] < $count && ![eof $chan]} {
                    append pending(in) [encoding convertto utf-8 [read $chan $count]]
                }
                set data [string range $pending(in) 0 $count-1]
                set pending(in) [string range $pending(in) $count end]
                return $data
            }
            finalize - watch {
                return
            }
        }
        return -code error "unsupported operation \"$sub\" on a shared channel"
    }

    # The length of the longest prefix of the bytes that ends on a whole
    # UTF-8 character.
    proc completeUtf8 {bytes} {
        set n [string length $bytes]
        for {set i [expr {$n - 1}]} {$i >= 0 && $i >= $n - 3} {incr i -1} {
            binary scan [string index $bytes $i] cu b
            if {$b < 0x80} {
                break
            }
            if {$b >= 0xC0} {
                set need [expr {$b >= 0xF0 ? 4 : $b >= 0xE0 ? 3 : 2}]
                if {$n - $i < $need} {
                    return $i
                }
                break
            }
        }
        return $n
    }

    # The sandbox's clock, run in a helper interpreter of its own whose
    # clock scripts are loaded by the host before the first use, and whose
    # local time zone and locale are the ones the application set, also
    # for "-timezone :localtime" (the C library's, from the process's
    # environment) and "-locale system". The host's stops (time limit,
    # cancel) reach it as they reach every interpreter below the host, and
    # its commands count against the sandbox's command limit.
    proc clock {sb args} {
        upvar 0 [namespace current]::${sb}::check check
        for {set i 1} {$i < [llength $args] - 1} {incr i} {
            if {[string length [lindex $args $i]] >= 2
                    && [string first [lindex $args $i] -timezone] == 0
                    && [lindex $args $i+1] eq ":localtime"} {
                lset args $i+1 [set [namespace current]::${sb}::zone]
            }
        }
        set helper ${sb}_clock
        if {![interp exists $helper]} {
            makeClock $sb $helper
        }
        set start [interp eval $helper {::tcl::info::cmdcount}]
        set code [catch {interp eval $helper [list ::clock {*}$args]} result options]
        set end [interp eval $helper {::tcl::info::cmdcount}]
        set commands [{*}$check spent [expr {$end - $start}]]
        if {$commands ne {}} {
            ::korval::limitCommands $sb $commands
        }
        if {$code == 1} {
            return -code error -errorcode [dict get $options -errorcode] $result
        }
        return $result
    }

    proc makeClock {sb helper} {
        interp create -- $helper
        interp eval $helper [list set ::korval_zone [set [namespace current]::${sb}::zone]]
        interp eval $helper [list set ::korval_locale [set [namespace current]::${sb}::locale]]
        interp eval $helper {
            # The clock's scripts are loaded now, by the host, at no cost to
            # the sandbox's script; then the environment is out of reach.
            ::clock format 0 -gmt 1
            ::msgcat::mclocale $::korval_locale
            rename ::tcl::clock::getenv {}
            proc ::tcl::clock::getenv {name} {
                if {$name eq "TCL_TZ"} {
                    return $::korval_zone
                }
                return {}
            }
        }
    }

    # The time zone of the sandbox's clock.
    proc setZone {sb zone} {
        set [namespace current]::${sb}::zone $zone
        if {[interp exists ${sb}_clock]} {
            interp eval ${sb}_clock [list set ::korval_zone $zone]
        }
    }

    # Runs a hidden command of the sandbox for the set-up, outside every
    # limit.
    proc setup {sb args} {
        free $sb
        try {
            interp invokehidden $sb {*}$args
        } finally {
            stop $sb
        }
    }

    proc free {sb} {
        interp limit $sb time -seconds {} -command {}
        interp limit $sb commands -value {} -command {}
        interp invokehidden $sb korval_cmdcount
    }

    # Sets the limits of an evaluation: check is the Java command that
    # answers, given Tcl's command count, the time of the next look and the
    # value of the command limit.
    proc arm {sb check} {
        set [namespace current]::${sb}::check $check
        set count [free $sb]
        lassign [{*}$check tick $count] next commands
        if {$commands ne {}} {
            ::korval::limitCommands $sb $commands
            interp limit $sb commands -granularity 1 \
                -command [list [namespace current]::counted $sb $check]
        }
        # Only a command limit needs the looks: a time limit sets a timer in
        # the thread's event loop, which an evaluation without one must not
        # leave behind.
        if {$commands ne {}} {
            if {$next eq {}} {
                set next 0
            }
            interp limit $sb time -seconds [expr {$next / 1000}] \
                -milliseconds [expr {$next % 1000}] -granularity 1 \
                -command [list [namespace current]::tick $sb $check]
        }
        return $count
    }

    # The time limit's handler, every few milliseconds. It reads the
    # sandbox's command count only where Java asks for it: when Tcl's
    # counter is about to wrap, where no value of Tcl's command limit can
    # both let the next commands run and stop them after the wrap. The
    # count is read from C (::korval::commandCount): "info cmdcount" run in
    # the sandbox would replace the result of the command that has just run
    # there (limits are checked after a command). A command cannot run there
    # before the time limit moves on.
    proc tick {sb check} {
        lassign [{*}$check tick] next commands read
        if {$next eq {}} {
            return
        }
        setTime $sb $next
        if {$read} {
            lassign [{*}$check tick [::korval::commandCount $sb]] next commands
            if {$commands ne {}} {
                ::korval::limitCommands $sb $commands
            }
            if {$next eq {}} {
                setTime $sb 0
            }
        }
    }

    # The command limit's handler: Tcl's count has just passed the limit's
    # value by one. Java says the next value, or to let the limit strike.
    proc counted {sb check} {
        set count [expr {[interp limit $sb commands -value] + 1}]
        lassign [{*}$check tick $count] next commands
        if {$next ne {} && $commands ne {}} {
            ::korval::limitCommands $sb $commands
        }
    }

    proc setTime {interp next} {
        interp limit $interp time -seconds [expr {$next / 1000}] \
            -milliseconds [expr {$next % 1000}]
    }

    # Ends an evaluation: drops its timers, and sets the command limit that
    # the next command passes. No time limit: each one set is a timer in the
    # thread's event loop, and one that strikes outside an evaluation is a
    # background error and an idle handler in the host's loop, after every
    # evaluation of a reused sandbox.
    proc stop {sb} {
        set count [free $sb]
        foreach id [interp invokehidden $sb korval_after info] {
            interp invokehidden $sb korval_after cancel $id
        }
        ::korval::limitCommands $sb $count
        interp limit $sb commands -granularity 1
        return $count
    }

    # Evaluates the script in the sandbox; encoded when the script came
    # with its backslashes and braces escaped (see Sandbox.java).
    proc run {sb script encoded cap token} {
        if {$encoded} {
            set script [subst -nocommands -novariables $script]
        }
        set code [catch {interp eval $sb $script} result options]
        if {$cap ne {} && [set size [outcomeSize $code $result $options]] > $cap} {
            set code 1
            set options [dict create -code 1 -level 0 -errorcode [list KORVAL LIMIT RESULT $token]]
            set result "result of $size characters exceeds the limit of $cap"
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
        if {$code == 1} {
            dict for {key value} $options {
                set [namespace current]::${sb}::k$n $key
                set [namespace current]::${sb}::v$n $value
                incr n
            }
        }
        return $result
    }

    # The characters of what an evaluation hands out: the result, and for
    # an error every return option and its error text too.
    proc outcomeSize {code result options} {
        set size [string length $result]
        if {$code == 1} {
            dict for {key value} $options {
                incr size [string length $key]
                incr size [string length $value]
            }
        }
        return $size
    }

    # Deletes the sandbox and its clock's helper.
    proc delete {sb} {
        if {[interp exists ${sb}_clock]} {
            interp delete ${sb}_clock
        }
        interp delete $sb
    }
}
