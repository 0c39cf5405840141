# Sourced by ./run: a build that says what it does. Nothing is shown while
# there is nothing to build; once the build tool compiles or links, a line
# on standard error says that Velmorix is being built, and the progress the
# tool reports (make's "[ 42%]", ninja's "[12/80]") follows with the file it
# works on: rewritten in place on a terminal, a line every 10 % elsewhere.
# The tool's whole output goes to a log; when the build fails, its last
# lines follow on standard error, so that the error can be read.

# Reads the build tool's output into LOG and shows the progress of the
# build into WHERE.
show_build_progress() {
    local log="$1" where="$2" line pct what shown=-1 tty=0
    [ -t 2 ] && tty=1
    : >"$log"
    while IFS= read -r line; do
        printf '%s\n' "$line" >>"$log"
        if [[ $line =~ ^\[\ *([0-9]+)%\]\ (Building|Linking)\  ]]; then
            pct=${BASH_REMATCH[1]}
        elif [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\ (Building|Linking)\  ]]; then
            pct=$((BASH_REMATCH[1] * 100 / BASH_REMATCH[2]))
        else
            continue
        fi
        what=${line##* }
        what=${what##*/}
        what=${what%.o}
        if [ "$shown" -lt 0 ]; then
            printf 'Building Velmorix into %s (the first build takes a while):\n' "$where" >&2
        fi
        if [ "$tty" -eq 1 ]; then
            printf '\r  %3d%%  %-50.50s' "$pct" "$what" >&2
        elif [ "$shown" -lt 0 ] || [ $((pct / 10)) -gt $((shown / 10)) ]; then
            printf '  %3d%%  %s\n' "$pct" "$what" >&2
        fi
        shown=$pct
    done
    if [ "$shown" -ge 0 ] && [ "$tty" -eq 1 ]; then
        printf '\r  done.%-52s\n' "" >&2
    fi
}

# build_with_progress LOG WHERE COMMAND...: runs the build command, showing
# its progress; its exit status.
build_with_progress() {
    local log="$1" where="$2" status
    shift 2
    if (set -o pipefail; "$@" 2>&1 | show_build_progress "$log" "$where"); then
        return 0
    else
        status=$?
        echo "The build failed; its last lines (all of them in $log):" >&2
        tail -n 30 "$log" >&2
        return "$status"
    fi
}
