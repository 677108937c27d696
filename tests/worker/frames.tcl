# Frames of the sandbox's worker (src/worker/protocol.h), for tests that
# drive a worker over its pipes: start, send, read, and stop one.
namespace eval ::frames {
    variable types {
        EVAL 1 ANSWER 2 CANCEL 3 GRANT 4 ZONE 5 CHANNEL 6
        READY 64 RESULT 65 CALL 66 OUTPUT 67 PANIC 68
    }
    variable timeout 20000
}

proc ::frames::str {text} {
    set bytes [encoding convertto utf-8 $text]
    return [binary format I [string length $bytes]]$bytes
}

# Starts a worker, under the words of prefix (a shell that sets a limit);
# returns its channel. The worker's standard error goes to a pipe (a file
# would take nothing: the worker may write no file) whose read end is in the
# channel's entry of ::frames::stderr.
proc ::frames::start {prefix program library args} {
    variable stderr
    lassign [chan pipe] errRead errWrite
    set chan [open |[list {*}$prefix $program --parent-pid [pid] --library $library \
        --memory-limit [expr {256 << 20}] --locale en {*}$args 2>@ $errWrite] r+]
    close $errWrite
    fconfigure $chan -translation binary -blocking 0 -buffering none
    fconfigure $errRead -blocking 0
    set stderr($chan) [list $errRead {}]
    fileevent $errRead readable [list ::frames::drain $chan]
    return $chan
}

# Keeps what the worker wrote on its standard error.
proc ::frames::drain {chan} {
    variable stderr
    lassign $stderr($chan) errRead text
    append text [read $errRead]
    if {[eof $errRead]} {
        fileevent $errRead readable {}
    }
    set stderr($chan) [list $errRead $text]
}

proc ::frames::send {chan type {payload {}}} {
    variable types
    set t [dict get $types $type]
    puts -nonewline $chan [binary format Ic [expr {[string length $payload] + 1}] $t]$payload
    flush $chan
}

# Reads exactly n bytes, waiting at most the timeout; "" at the end of the
# stream.
proc ::frames::readBytes {chan n} {
    variable timeout
    set data {}
    set deadline [expr {[clock milliseconds] + $timeout}]
    while {[string length $data] < $n} {
        append data [read $chan [expr {$n - [string length $data]}]]
        if {[string length $data] == $n} {
            break
        }
        if {[eof $chan]} {
            return -code error -errorcode {FRAMES EOF} "the worker's stream ended"
        }
        if {[clock milliseconds] > $deadline} {
            return -code error -errorcode {FRAMES TIMEOUT} "no frame within $timeout ms"
        }
        set ::frames::ready 0
        fileevent $chan readable {set ::frames::ready 1}
        set id [after 50 {set ::frames::ready 1}]
        vwait ::frames::ready
        after cancel $id
        fileevent $chan readable {}
    }
    return $data
}

# The next frame: a list of its type name and its fields decoded.
proc ::frames::next {chan} {
    variable types
    binary scan [readBytes $chan 4] Iu length
    set frame [readBytes $chan $length]
    binary scan $frame cu type
    set name [lindex $types [expr {[lsearch -exact $types $type] - 1}]]
    set p [string range $frame 1 end]
    set at 0
    switch -- $name {
        READY {
            binary scan $p Iucu version complete
            set at 5
            return [list READY $version $complete [takeStr $p at]]
        }
        RESULT {
            binary scan $p cuI stop code
            set at 5
            set result [takeStr $p at]
            binary scan $p @${at}Iu n
            incr at 4
            set options {}
            for {set i 0} {$i < 2 * $n} {incr i} {
                lappend options [takeStr $p at]
            }
            return [list RESULT $stop $code $result $options]
        }
        CALL {
            binary scan $p Iu n
            set at 4
            set words {}
            for {set i 0} {$i < $n} {incr i} {
                lappend words [takeStr $p at]
            }
            return [list CALL $words]
        }
        OUTPUT {
            binary scan $p cu stream
            set at 1
            return [list OUTPUT $stream [takeStr $p at]]
        }
        PANIC {
            return [list PANIC [takeStr $p at]]
        }
    }
    return -code error "frame of unknown type $type"
}

proc ::frames::takeStr {payload atVar} {
    upvar 1 $atVar at
    binary scan $payload @${at}Iu n
    incr at 4
    set bytes [string range $payload $at [expr {$at + $n - 1}]]
    incr at $n
    return [encoding convertfrom utf-8 $bytes]
}

proc ::frames::eval {chan script {commands -1} {result -1} {output -1}} {
    send $chan EVAL [str $script][binary format WIW $commands $result $output]
}

proc ::frames::answer {chan ok result {errorCode {}}} {
    send $chan ANSWER [binary format c $ok][str $result][str $errorCode]
}

# Closes the worker's input and waits for its end; returns its exit status
# (or "signal NAME") and its standard error.
proc ::frames::stop {chan} {
    variable stderr
    fconfigure $chan -blocking 1
    set status 0
    if {[catch {close $chan} message options]} {
        set code [dict get $options -errorcode]
        switch -- [lindex $code 0] {
            CHILDSTATUS {set status [lindex $code 2]}
            CHILDKILLED {set status "signal [lindex $code 2]"}
            default {set status $message}
        }
    }
    lassign $stderr($chan) errRead text
    fconfigure $errRead -blocking 1
    append text [read $errRead]
    close $errRead
    unset stderr($chan)
    return [list $status $text]
}
