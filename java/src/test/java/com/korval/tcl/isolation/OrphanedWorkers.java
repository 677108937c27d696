package com.korval.tcl.isolation;

/**
 * A child JVM for {@link IsolatedSandboxTest}: makes an isolated sandbox, says "ready" and waits
 * to be killed.
 */
public final class OrphanedWorkers {
    private OrphanedWorkers() {}

    public static void main(String[] args) throws Exception {
        IsolatedSandbox box = new IsolatedSandbox();
        box.eval("set x 1");
        long until = System.nanoTime() + 10_000_000_000L;
        while (ProcessHandle.current().children().count() < 1 + Launcher.SPARES && System.nanoTime() < until) {
            Thread.sleep(10);               // the pool's spares are on their way
        }
        System.out.println("ready");
        System.out.flush();
        Thread.sleep(Long.MAX_VALUE);
    }
}
