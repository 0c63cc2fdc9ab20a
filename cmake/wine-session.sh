#!/bin/sh
# wine-session.sh start|stop WINE WINESERVER
#
# Starts or stops the persistent wineserver that the tests of the Windows
# build share, for the prefix named by $WINEPREFIX (created on first start).
#
# Everything started here gets /dev/null for its standard streams: the server
# and the helper processes wineboot leaves behind outlive this script, and
# ctest waits for the end of a test's output, which would not come while they
# held the test's pipe.
set -u
action=$1 wine=$2 wineserver=$3

case $action in
start)
    mkdir -p "$WINEPREFIX" || exit 1
    # A server left running by an earlier run is fine.
    "$wineserver" -p </dev/null >/dev/null 2>&1
    "$wine" wineboot --init </dev/null >/dev/null 2>&1 || {
        echo "wine-session: wineboot failed for $WINEPREFIX" >&2
        exit 1
    }
    ;;
stop)
    "$wineserver" -k </dev/null >/dev/null 2>&1
    "$wineserver" -w </dev/null >/dev/null 2>&1
    exit 0
    ;;
*)
    echo "usage: wine-session.sh start|stop WINE WINESERVER" >&2
    exit 2
    ;;
esac
