# The page of the walk's program: the front end's test bundle (dist-e2e/),
# whose settings a script run before the bundle points at the walk's
# loopback fakes. Files are written only when they change, so that the
# program is embedded and linked again only then.
#   cmake -DSOURCE=<dist-e2e> -DOUT=<dir> -DIDENTITY_PORT=<port> -P walk_page.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${SOURCE}/index.html")
  message(FATAL_ERROR "${SOURCE}/index.html is missing (the front end's test bundle)")
endif()
file(GLOB_RECURSE files RELATIVE "${SOURCE}" "${SOURCE}/*")
# Whatever the bundle no longer has goes from the copy too.
file(GLOB_RECURSE present RELATIVE "${OUT}" "${OUT}/*")
foreach(file IN LISTS present)
  if(NOT file IN_LIST files AND NOT file STREQUAL "walk-config.js")
    file(REMOVE "${OUT}/${file}")
  endif()
endforeach()
foreach(file IN LISTS files)
  if(NOT file STREQUAL "index.html")
    configure_file("${SOURCE}/${file}" "${OUT}/${file}" COPYONLY)
  endif()
endforeach()
file(READ "${SOURCE}/index.html" index)
string(REPLACE "<head>" "<head><script src=\"/walk-config.js\"></script>" index "${index}")
file(WRITE "${OUT}/index.html.new" "${index}")
configure_file("${OUT}/index.html.new" "${OUT}/index.html" COPYONLY)
file(REMOVE "${OUT}/index.html.new")
file(WRITE "${OUT}/walk-config.js.new"
  "window.__VELMORA_E2E_CONFIG__ = {\n"
  "  identityProviderApiHost: 'http://127.0.0.1:${IDENTITY_PORT}',\n"
  "  cloudClientId: 'client_01HFAKECLIENT0000000000000',\n"
  "  cloudHost: 'cloud.example.test',\n"
  "  flags: { 'enable-pdf-export': 'on' },\n"
  "};\n")
configure_file("${OUT}/walk-config.js.new" "${OUT}/walk-config.js" COPYONLY)
file(REMOVE "${OUT}/walk-config.js.new")
