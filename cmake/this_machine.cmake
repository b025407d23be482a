# SPDX-License-Identifier: Apache-2.0
# Whether a URL's host names this machine, in any of the spellings a resolver takes: the
# names localhost, *.localhost, ip6-localhost, ip6-loopback and this machine's own name; IPv4 in 127.0.0.0/8 or 0.0.0.0/8 written as inet_aton
# reads it (127.1, 2130706433, 0x7f.1, 0177.0.0.1); IPv6 ::1 and :: however they are
# written ([0:0:0:0:0:0:0:1]), with a zone index or not, and IPv4 mapped into IPv6.

# The value of one part of an inet_aton address: decimal, 0x hexadecimal or 0 octal.
function(vellicor_inet_part text out)
  if(text MATCHES "^0[xX]0*([0-9a-fA-F]*)$")
    set(digits "${CMAKE_MATCH_1}")
    string(LENGTH "${digits}" length)
    if(length EQUAL 0)
      set(value 0)
    elseif(length GREATER 8)
      set(value 4294967296) # out of range
    else()
      math(EXPR value "0x${digits}")
    endif()
  elseif(text MATCHES "^0([0-7]*)$")
    set(value 0)
    string(LENGTH "${CMAKE_MATCH_1}" length)
    set(digits "${CMAKE_MATCH_1}")
    foreach(i RANGE 1 ${length})
      if(i GREATER length)
        break()
      endif()
      math(EXPR at "${i} - 1")
      string(SUBSTRING "${digits}" ${at} 1 digit)
      math(EXPR value "${value} * 8 + ${digit}")
      if(value GREATER 4294967295)
        break()
      endif()
    endforeach()
  elseif(text MATCHES "^[1-9][0-9]*$")
    string(LENGTH "${text}" length)
    if(length GREATER 10)
      set(value 4294967296)
    else()
      math(EXPR value "${text}")
    endif()
  else()
    set(value -1) # not a number
  endif()
  set(${out} ${value} PARENT_SCOPE)
endfunction()

function(vellicor_is_this_machine host out)
  string(TOLOWER "${host}" host)
  string(REGEX REPLACE "\\.$" "" name "${host}")
  # This machine's own name, which Debian maps to 127.0.1.1, and its full name.
  cmake_host_system_information(RESULT own_names QUERY HOSTNAME FQDN)
  string(TOLOWER "${own_names}" own_names)
  set(here FALSE)
  if(name STREQUAL "localhost" OR name MATCHES "\\.localhost$" OR name STREQUAL "ip6-localhost"
     OR name STREQUAL "ip6-loopback" OR (NOT name STREQUAL "" AND name IN_LIST own_names))
    set(here TRUE)
  elseif(host MATCHES "^\\[(.*)\\]$")
    # A zone index ("%25lo", or "%lo" as typed) names an interface, not another host.
    string(REGEX REPLACE "%.*$" "" v6 "${CMAKE_MATCH_1}")
    # Only zeros before the last group, which is 1 (::1) or 0 (::); or IPv4 mapped in.
    if(v6 MATCHES "^[0:]*:0*[01]?$" OR v6 MATCHES "^[0:]*:ffff:(127\\.|0\\.|7f|0*:)")
      set(here TRUE)
    endif()
  elseif(name MATCHES "^[0-9a-fx.]+$")
    # A resolver takes an address with a dot at its end as without one.
    string(REPLACE "." ";" parts "${name}")
    list(LENGTH parts count)
    if(count GREATER 0 AND count LESS 5)
      list(GET parts 0 first)
      vellicor_inet_part("${first}" value)
      if(count EQUAL 1 AND value GREATER -1)
        math(EXPR value "${value} >> 24") # the whole address in one number
      endif()
      if(value EQUAL 127 OR value EQUAL 0)
        set(here TRUE)
      endif()
    endif()
  endif()
  set(${out} ${here} PARENT_SCOPE)
endfunction()
