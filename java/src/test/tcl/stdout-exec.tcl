# A child process writes straight to the shell's own standard output and error.
puts "before"
exec sh -c {echo "child out"; echo "child err" >&2} >@stdout 2>@stderr
puts "after"
