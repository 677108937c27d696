# Text beyond ASCII goes through unchanged.
set words {déjà vu "日本語" Ærøskøbing naïve}
foreach w $words {
    puts "[string length $w]\t$w"
}
puts [string toupper "straße café"]
