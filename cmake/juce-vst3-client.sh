#!/usr/bin/env bash
# Makes a copy of the framework's plug-in client module with one change to its VST3 client, in a build
# folder:
#   juce-vst3-client.sh MODULES DESTINATION
# MODULES is the framework's modules folder; DESTINATION gets juce_audio_plugin_client, the client module as
# it comes but for the change below. The system's files are never changed, and a copy that is already the
# same is left as it is, so the VST3 client is not rebuilt at every configure. Fails when the framework's
# text the change expects is not there.
set -euo pipefail
modules=$1
dest=$2
mkdir -p "$(dirname "$dest")"
made=$(mktemp -d "$dest.XXXXXX")
chmod 755 "$made"
trap 'rm -rf "$made"' EXIT
cp -a "$modules/juce_audio_plugin_client" "$made/"
wrapper="$made/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp"

# A damaged trailer: the client ends the component's state with its private data, the data's size in 8 bytes
# and a marker, and trusts the size it reads back: a size larger than the state holds has it read far outside
# the state and crash the host. Such a state is damaged and changes nothing.
read_size='                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);'
trust_size='                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);'
bound='                // Tessary: a size the state cannot hold marks a damaged state, which changes nothing.
                if (size < jucePrivDataIdentifierSize + 2 * sizeof (uint64)
                     || privateDataSize > size - jucePrivDataIdentifierSize - 2 * sizeof (uint64))
                    return;'
# The framework's sources end their lines with CR LF; the added lines end as the line before them.
if ! awk -v anchor="$read_size" -v trusted="$trust_size" -v bound="$bound" '
        { text = $0; ending = sub(/\r$/, "", text) ? "\r" : ""; print }
        text == trusted { ++trusts }
        text == anchor { ++anchors; n = split(bound, lines, "\n"); for (i = 1; i <= n; ++i) print lines[i] ending }
        END { exit !(anchors == 1 && trusts == 1) }' "$wrapper" >"$wrapper.changed"; then
    echo "juce-vst3-client.sh: the framework's VST3 client no longer reads its state's trailer as expected;" \
         "each of these lines is not found once in" \
         "$modules/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp:" >&2
    printf '%s\n' "$read_size" "$trust_size" >&2
    exit 1
fi
mv "$wrapper.changed" "$wrapper"

if [ -d "$dest" ] && diff -r -q "$made/juce_audio_plugin_client" "$dest/juce_audio_plugin_client" >/dev/null; then
    exit 0
fi
rm -rf "$dest"
mv "$made" "$dest"
