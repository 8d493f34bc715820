# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the linked page one file: the glue script goes inline, and the core goes in as gzip
# in base64, which the page unpacks itself (a third of the size of emcc's own inline base64),
# at the end of the page's head with STARTER, the script that starts compiling it there, so
# that the core compiles while the rest of the page is read.
# With MINIFY (and NODE, TERSER) web/minify.js shortens the glue and STARTER first.
# Usage: cmake -DPAGE=kavrin-telemetry.html -DSTARTER=core.js -DZOPFLI=zopfli [-DNODE=node
#        -DTERSER=terser.js -DMINIFY=minify.js] -P pack.cmake (beside the page its .js and .wasm)
get_filename_component(dir ${PAGE} DIRECTORY)
get_filename_component(stem ${PAGE} NAME_WE)
set(glue ${dir}/${stem}.js)
set(core ${dir}/${stem}.wasm)
# zopfli's gzip is some 5% smaller than gzip -9's, which the browser unpacks the same way.
execute_process(COMMAND ${ZOPFLI} -c --gzip ${core} OUTPUT_FILE ${core}.gz COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND base64 -w0 ${core}.gz OUTPUT_VARIABLE packed COMMAND_ERROR_IS_FATAL ANY)
if(DEFINED MINIFY)
    # emcc leaves the glue's local names as they are without closure, which Debian's lacks.
    foreach(inline glue STARTER)
        execute_process(COMMAND ${NODE} ${MINIFY} ${TERSER} script ${${inline}} ${core}.${inline}.js COMMAND_ERROR_IS_FATAL ANY)
        set(${inline} ${core}.${inline}.js)
    endforeach()
endif()
file(READ ${glue} script)
file(READ ${STARTER} starter)
foreach(inline script starter)
    if(${inline} MATCHES "</script")
        message(FATAL_ERROR "the ${inline} script holds </script and cannot go inline")
    endif()
endforeach()
file(READ ${PAGE} text)
set(tag "<script async type=\"text/javascript\" src=\"${stem}.js\"></script>")
string(FIND "${text}" "${tag}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE} does not load ${stem}.js as emcc writes it")
endif()
string(REPLACE "${tag}" "<script id=\"Glue\">${script}</script>" text "${text}")
string(FIND "${text}" "</head>" head)
if(head EQUAL -1)
    message(FATAL_ERROR "${PAGE} has no </head>")
endif()
string(SUBSTRING "${text}" 0 ${head} before)
string(SUBSTRING "${text}" ${head} -1 after)
set(text "${before}<script type=\"application/gzip\" id=\"Core\">${packed}</script>\n<script>\n${starter}</script>\n${after}")
file(WRITE ${PAGE} "${text}")
file(REMOVE ${core}.gz ${core}.glue.js ${core}.STARTER.js)
