// SPDX-License-Identifier: Apache-2.0
// Linked with one layer's whole library and what that layer may use, nothing else: the
// link fails when the layer calls into a layer above it.
int main() {
    return 0;
}
