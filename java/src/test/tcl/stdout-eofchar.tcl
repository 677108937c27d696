# An end-of-file character is written when the script closes the channel, not at exit.
fconfigure stdout -eofchar x
puts "no x after this line"
