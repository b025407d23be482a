// SPDX-License-Identifier: Apache-2.0
// Prints the host of each URL given, as libcurl's own parser reads it (an empty line where
// it reads none): the build's check that its settings do not name this machine asks it,
// so that no spelling libcurl takes for this machine passes for another host.
#include <curl/curl.h>

#include <cstdio>

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        CURLU *url = curl_url();
        char *host = nullptr;
        if (url && curl_url_set(url, CURLUPART_URL, argv[i], 0) == CURLUE_OK &&
            curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            std::printf("%s\n", host);
            curl_free(host);
        } else {
            std::printf("\n");
        }
        curl_url_cleanup(url);
    }
    return 0;
}
