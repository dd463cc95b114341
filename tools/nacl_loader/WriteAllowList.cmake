# cmake -DOUTPUT=<file> -DFILES=<a;b;...> -P WriteAllowList.cmake
# One line per module file: its SHA-256, two blanks, its name.
set(text "")
foreach(file IN LISTS FILES)
    file(SHA256 ${file} digest)
    get_filename_component(name ${file} NAME)
    string(APPEND text "${digest}  ${name}\n")
endforeach()
file(WRITE ${OUTPUT}.new "${text}")
file(RENAME ${OUTPUT}.new ${OUTPUT})
