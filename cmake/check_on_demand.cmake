# SPDX-License-Identifier: Apache-2.0
# Run once the core's library is built: the program does not link libcurl and libcrypto but
# loads them at the first request (app/net/on_demand.cpp), so every function of theirs that the
# core calls must be forwarded there. A call to one that is not fails here, saying where it
# goes, rather than as an undefined reference when the program is linked.
#   cmake -DNM=nm -DLIBRARY=libvellicor_app.a -P check_on_demand.cmake
cmake_policy(SET CMP0057 NEW) # IN_LIST
execute_process(COMMAND "${NM}" -A "${LIBRARY}" OUTPUT_VARIABLE symbols
                RESULT_VARIABLE nm_failed ERROR_QUIET)
if(nm_failed)
  message(FATAL_ERROR "cannot list the symbols of ${LIBRARY} with ${NM}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(called "")
set(forwarded "")
foreach(line IN LISTS lines)
  # archive:object: address type name
  if(line MATCHES ":[ ]+U (curl_[A-Za-z0-9_]+|(BIO|PEM|X509|EVP|CRYPTO|OPENSSL|ERR|SSL)_[A-Za-z0-9_]+|[id]2[di]_[A-Za-z0-9_]+)$")
    list(APPEND called "${CMAKE_MATCH_1}")
  elseif(line MATCHES "on_demand\\.cpp\\.o:[0-9a-f]+ T ([A-Za-z0-9_]+)$")
    list(APPEND forwarded "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES called)
set(missing "")
foreach(name IN LISTS called)
  if(NOT name IN_LIST forwarded)
    list(APPEND missing "${name}")
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " names)
  message(FATAL_ERROR
    "The core calls ${names}, which app/net/on_demand.cpp does not forward: libcurl and "
    "libcrypto are loaded at the first request, not linked. Add each name to "
    "VELLICOR_CURL_FUNCTIONS or VELLICOR_CRYPTO_FUNCTIONS there, and a line of its own "
    "below them, as the others have.")
endif()
