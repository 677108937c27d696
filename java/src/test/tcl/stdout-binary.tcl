# Bytes of every value through a binary standard output, then text in Latin-1.
fconfigure stdout -translation binary
puts -nonewline [binary format H* 00ff80c07f0a]
flush stdout
fconfigure stdout -translation lf -encoding iso8859-1
puts "caf\u00e9 \u00ff"
