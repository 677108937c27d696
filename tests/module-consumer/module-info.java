/** An application's module that uses the bridge from the module path. */
module consumer {
    requires com.korval.tcl;
}
