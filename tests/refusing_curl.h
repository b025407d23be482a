// SPDX-License-Identifier: Apache-2.0
// Stand-ins for some of libcurl's functions, in a library of their own that the test loads
// before libcurl, so that the program's calls reach them first: each fails on demand, and
// otherwise hands the call on to libcurl.
#pragma once

extern "C" {
// A CURLoption that curl_easy_setopt refuses with CURLE_NOT_BUILT_IN, or -1 for none.
extern int vellicor_refused_option;
// Which multi call fails, and how: one of RefusingCurl below.
extern int vellicor_failing_call;
}

enum class Failing { None, AddHandle, SocketAction, MultiOption, NoResult };
