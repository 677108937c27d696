# The procedures of a conversion interpreter (TclValues.java). Each takes the
# value as its argument and fails when Tcl does not read it as asked; the
# numbers and booleans return Tcl's canonical form, the lists and dicts hand
# their words to the Java command collect.
proc integer v {
    if {![string is entier -strict $v]} {error {no integer}}
    expr {$v + 0}
}
proc double v {
    if {![string is double -strict $v]} {error {no number}}
    # Tcl's parser reads NaN, its arithmetic refuses it.
    if {[catch {expr {double($v)}} d]} {return NaN}
    return $d
}
proc boolean v {
    if {![string is boolean -strict $v]} {error {no boolean}}
    string is true -strict $v
}
proc elements v {collect {*}$v}
# A fresh list of the dict's entries: its own text may repeat keys.
proc entries v {
    set pairs {}
    dict for {key value} $v {lappend pairs $key $value}
    collect {*}$pairs
}
