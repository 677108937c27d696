# run.tcl --
#
#	Runs Tcl's own test suite (the tests/ folder of its source tree) through
#	tclsh and through the shell, and fails when a test fails only in the
#	shell, unless the list of differences names it.
#
#	tclsh run.tcl -source DIR -work DIR -differences FILE ?-jobs N?
#		?-tclsh PROGRAM? ?-timeout SECONDS? ?-files PATTERN? -- SHELL ?WORD ...?
#
#	Each side runs in a copy of tests/ of its own, in WORK/tclsh and
#	WORK/shell (made afresh). Every test file runs in a process of its own,
#	JOBS at a time, longest files first, in a folder of its own that is also
#	its -tmpdir, with standard input from /dev/null; tcltest's report of the
#	file is read from its output: the "==== NAME ... FAILED" lines and the
#	file's "Total ... Failed" line. A file that ends without that line, or
#	whose shell output carries a JNI warning, counts as a failure named
#	FILE(unfinished) or FILE(jni). A file with failures only in the shell is
#	run once more, alone, after the rest; only what fails again counts.
#
#	The differences file has one entry a line, "PATTERN KIND REASON...", a
#	glob pattern of test names, the kind "open" (a fault not mended yet) or
#	"intended" (the shell differs from tclsh on purpose; docs/shell.md
#	says so), and the reason. Blank lines and lines starting with # are
#	left out. Entries that matched nothing in this run are reported, so the
#	list can shrink.
#
#	Exit status: 0 when every shell-only failure is listed, 1 otherwise, 2
#	for a usage error.

proc usage {{message {}}} {
    if {$message ne {}} {
	puts stderr "run.tcl: $message"
    }
    puts stderr "usage: tclsh run.tcl -source DIR -work DIR -differences FILE\
	    ?-jobs N? ?-tclsh PROGRAM? ?-timeout SECONDS? ?-files PATTERN? -- SHELL ?WORD ...?"
    exit 2
}

# Options: the words before "--"; the shell's command after it.
array set opt {-jobs 4 -tclsh tclsh -timeout 900 -files *.test}
set end [lsearch -exact $argv --]
if {$end < 0 || $end == [llength $argv] - 1 || $end % 2} {
    usage
}
foreach {name value} [lrange $argv 0 $end-1] {
    if {$name ni {-source -work -differences -jobs -tclsh -timeout -files}} {
	usage "unknown option $name"
    }
    set opt($name) $value
}
foreach name {-source -work -differences} {
    if {![info exists opt($name)]} {
	usage "$name is required"
    }
}
set command(shell) [lrange $argv $end+1 end]
set command(tclsh) [list $opt(-tclsh)]
set work [file normalize $opt(-work)]

# readDifferences --
#	Returns the list file's entries as a list of {pattern kind reason}.

proc readDifferences {file} {
    set entries {}
    set chan [open $file]
    set number 0
    while {[gets $chan line] >= 0} {
	incr number
	set line [string trim $line]
	if {$line eq {} || [string index $line 0] eq "#"} {
	    continue
	}
	if {![regexp {^(\S+)\s+(open|intended)\s+(\S.*)$} $line -> pattern kind reason]} {
	    close $chan
	    usage "$file:$number: not \"PATTERN open|intended REASON\": $line"
	}
	lappend entries [list $pattern $kind $reason]
    }
    close $chan
    return $entries
}

# prepare --
#	Makes WORK/SIDE afresh with a copy of the suite's tests/ folder.
#	Returns the copy's folder.

proc prepare {side} {
    global work opt
    file delete -force [file join $work $side]
    file mkdir [file join $work $side runs]
    set tests [file join $work $side tests]
    file copy [file join $opt(-source) tests] $tests
    return $tests
}

# The files to run, longest first, so that the long ones do not start last.

set dirs(tclsh) [prepare tclsh]
set dirs(shell) [prepare shell]
set files {}
foreach path [glob -directory $dirs(tclsh) -tails $opt(-files)] {
    lappend files [list $path [file size [file join $dirs(tclsh) $path]]]
}
set files [lmap f [lsort -integer -decreasing -index 1 $files] {lindex $f 0}]
set differences [readDifferences $opt(-differences)]

# start --
#	Starts one test file of one side in a process of its own, its output
#	and errors to the pipe, whose end tells when it is done.

proc start {side file round} {
    global work dirs command opt running
    set dir [file join $work $side runs $file$round]
    file delete -force $dir
    file mkdir $dir
    set here [pwd]
    cd $dir
    set chan [open |[list timeout -k 10 $opt(-timeout) {*}$command($side) \
	    [file join $dirs($side) $file] -tmpdir $dir < /dev/null 2>@1] r]
    cd $here
    set log [open $dir.log w]
    fconfigure $chan -blocking 0 -translation binary
    fconfigure $log -translation binary
    set running($chan) [list $side $file $round [clock milliseconds] $log]
    fileevent $chan readable [list output $chan]
}

# output --
#	Copies what a test file's process wrote to its log; at the end reaps
#	the process and records what the log says.

proc output {chan} {
    global running results work timings
    lassign $running($chan) side file round started log
    puts -nonewline $log [read $chan]
    if {![eof $chan]} {
	return
    }
    close $log
    fconfigure $chan -blocking 1
    catch {close $chan}
    unset running($chan)
    set timings($side,$file,$round) [expr {[clock milliseconds] - $started}]
    set results($side,$file,$round) \
	    [parse $side $file [file join $work $side runs $file$round.log]]
    set ::progress 1
}

# parse --
#	Returns {total passed skipped failed NAMES} from a test file's log,
#	NAMES the failed tests plus FILE(unfinished) when the file's report
#	line is missing and, for the shell, FILE(jni) for a JNI warning.

proc parse {side file log} {
    set chan [open $log]
    fconfigure $chan -translation binary
    set text [read $chan]
    close $chan
    set names {}
    foreach {- name} [regexp -all -inline -line {^==== (\S+) .*FAILED\s*$} $text] {
	if {$name ni $names} {
	    lappend names $name
	}
    }
    set counts {0 0 0 0}
    if {[regexp -line {:\s+Total\s+(\d+)\s+Passed\s+(\d+)\s+Skipped\s+(\d+)\s+Failed\s+(\d+)} \
	    $text -> total passed skipped failed]} {
	set counts [list $total $passed $skipped $failed]
    } else {
	lappend names "${file}(unfinished)"
    }
    if {$side eq "shell" && [regexp {WARNING in native method|FATAL ERROR in native method} $text]} {
	lappend names "${file}(jni)"
    }
    return [list {*}$counts $names]
}

# runAll --
#	Runs the jobs, a list of {side file round}, at most N at a time, and
#	waits for all of them.

proc runAll {jobs n} {
    global running progress
    array set running {}
    while {[llength $jobs] || [array size running]} {
	while {[llength $jobs] && [array size running] < $n} {
	    start {*}[lindex $jobs 0]
	    set jobs [lrange $jobs 1 end]
	}
	vwait progress
    }
}

proc listed {name} {
    global differences
    foreach entry $differences {
	if {[string match [lindex $entry 0] $name]} {
	    return $entry
	}
    }
    return {}
}

# Round 1: both sides, every file, the two sides' copies of a file started
# next to each other.
set started [clock milliseconds]
set jobs {}
foreach file $files {
    lappend jobs [list tclsh $file 1] [list shell $file 1]
}
runAll $jobs $opt(-jobs)

# onlyInShell --
#	Returns the names that fail in the shell's round but not in tclsh's.

proc onlyInShell {file round} {
    global results
    set theirs [lindex $results(tclsh,$file,1) 4]
    lmap name [lindex $results(shell,$file,$round) 4] {
	if {$name in $theirs} continue
	set name
    }
}

# Round 2: each file with shell-only failures once more, alone.
set again {}
foreach file $files {
    if {[llength [onlyInShell $file 1]]} {
	lappend again [list shell $file 2]
    }
}
runAll $again 1

# The report, on standard output and in WORK/report.txt.
set reportChan [open [file join $work report.txt] w]
proc report {{text {}}} {
    puts $text
    puts $::reportChan $text
}
foreach side {tclsh shell} {
    set sum($side) {0 0 0 0}
    foreach file $files {
	set sum($side) [lmap a $sum($side) b [lrange $results($side,$file,1) 0 3] {expr {$a + $b}}]
    }
    report [format "%-6s Total %6d  Passed %6d  Skipped %6d  Failed %5d" $side {*}$sum($side)]
}
set unexpected {}
set known {}
set matched {}
set flaky {}
foreach file $files {
    set first [onlyInShell $file 1]
    if {![llength $first]} {
	continue
    }
    set second [onlyInShell $file 2]
    foreach name $first {
	if {$name ni $second} {
	    lappend flaky $name
	    continue
	}
	set entry [listed $name]
	if {$entry eq {}} {
	    lappend unexpected "$name ($file)"
	} else {
	    lappend known "$name: [lindex $entry 1]: [lindex $entry 2]"
	    lappend matched [lindex $entry 0]
	}
    }
}
report "[llength $files] files in [expr {([clock milliseconds] - $started) / 1000}] s\
	([llength $again] run again); logs in $work"
set slow {}
foreach file $files {
    lappend slow [list $file $timings(shell,$file,1) $timings(tclsh,$file,1)]
}
report "longest files (shell, tclsh ms):\
	[lmap f [lrange [lsort -integer -decreasing -index 1 $slow] 0 4] {join $f " "}]"
if {[llength $flaky]} {
    report "failed only in the shell, but not when run again: [join $flaky {, }]"
}
if {[llength $known]} {
    report "\nlisted differences that failed ([llength $known]):"
    foreach line $known {
	report "  $line"
    }
}
set stale [lmap entry $differences {
    if {[lindex $entry 0] in $matched} continue
    lindex $entry 0
}]
if {[llength $stale]} {
    report "\nlisted differences that did not fail this run (remove them once mended):\
	    [join $stale {, }]"
}
if {[llength $unexpected]} {
    report "\nFAILED only in the shell, and not listed ([llength $unexpected]):"
    foreach name $unexpected {
	report "  $name"
    }
    close $reportChan
    exit 1
}
report "\nno test fails only in the shell beyond the listed differences"
close $reportChan
exit 0
