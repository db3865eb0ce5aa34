#!/usr/bin/env bash
# Stands in for dfu-util 0.9 when the upgrade tool runs in simulator mode, and
# can be run by hand to prepare what the simulated unit looks like.
#
#   dfu-util_simulator.sh --dfu-util-command NAME [--fast-progress] [dfu-util arguments...]
#   dfu-util_simulator.sh --dfu-util-command setup_prepared_config CONFIG
#   dfu-util_simulator.sh help
#
# The unit lives in a state folder, DFU_SIMULATOR_STATE_DIR if set. The image
# that the tool installs is taken from DFU_SIMULATOR_FIRMWARE, else from
# firmware.bin beside this script, else from the running tool's work directory
# when it first reads the flash. DFU_SIMULATOR_FAST_PROGRESS=1 acts as --fast-progress.

set -u
export LC_ALL=C

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The default state folder lies in a place only this user can write: the runtime folder
# when it is ours, else the cache folder; never a guessable name in a shared /tmp.
default_state_dir() {
    local base=${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}
    if [[ -n ${XDG_RUNTIME_DIR:-} && -d $XDG_RUNTIME_DIR && -O $XDG_RUNTIME_DIR ]]; then
        base=$XDG_RUNTIME_DIR
    fi
    [[ -n $base ]] && printf '%s/korvane-dfu-simulator' "$base"
}
state_dir=${DFU_SIMULATOR_STATE_DIR:-$(default_state_dir)}

# Exit codes of dfu-util (sysexits.h).
readonly EX_USAGE=64 EX_NOINPUT=66 EX_SOFTWARE=70 EX_CANTCREAT=73 EX_IOERR=74

readonly desired_type=36 desired_codename=Twel desired_revision=1.4.0
readonly old_revision=1.3.2
readonly image_size=24576
readonly otp_size=512 otp_segment_size=528 flash_size=1048576
readonly flash_base=$((0x08000000)) otp_base=$((0x1FFF7800))
readonly serials=(305A37713233 3276386B3034)
readonly alt_names=(
    "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg"
    "@Option Bytes  /0x1FFFC000/01*016 e"
    "@OTP Memory /0x1FFF7800/01*512 e,01*016 e"
    "@Device Feature/0xFFFF0000/01*004 e"
)
# List calls for which the unit stays away after it left DFU mode.
readonly replug_list_calls=3

readonly configs=(
    "no_device|no unit attached"
    "old_revision|a C6 (TWEL, 36) with the older firmware $old_revision: the upgrade is offered (default)"
    "same_revision_matching|a C6 whose flash holds exactly the tool's image: verified at once, done"
    "same_revision_differing|a C6 reporting the tool's revision, but its flash differs: verified, upgrade offered"
    "blank_otp|a unit whose OTP area was never programmed: no upgrade (service builds offer it)"
    "other_product|a C50 (RUSK, 30): another product, nothing offered"
    "unknown_type|a unit whose OTP record has the type byte 0x50: invalid product, nothing offered"
    "two_devices|two C6 units attached: ignored until one is removed"
    "invalid_device|a 0483:df11 boot loader with three interfaces instead of four: ignored"
    "otp_read_fails|a C6 whose OTP area cannot be read: it is never read successfully"
    "download_fails|a C6 with the older firmware on which every download fails; it stays in DFU mode"
    "replug_after_download|a C6 with the older firmware that leaves DFU mode after a download and comes back"
    "stay_after_download|a C6 with the older firmware that stays listed after a download"
    "torn_firmware|a C6 whose flash was erased by a write cut short: unknown version, upgrade offered"
    "no_access|a C6 that this user may not open (no udev rule): listed by libusb, never opened"
    "read_protected|a C6 with read-out protection: every read is refused"
    "claimed|a C6 whose interface another program holds: every read fails to claim it"
    "download_cut_short|a C6 with the older firmware that leaves DFU mode in the middle of a download"
    "swap_after_download|a C6 with the older firmware; after a download another unit, holding the image, comes back"
)

usage() {
    cat <<EOF
Usage: $(basename "$0") --dfu-util-command NAME [--fast-progress] [dfu-util arguments...]

Answers in place of dfu-util 0.9 for the upgrade tool's simulator mode.
NAME is one of: version, list, upload_OTP, upload_FW, download_FW,
setup_prepared_config, status, help.

  --dfu-util-command setup_prepared_config CONFIG   prepares the simulated unit
  --dfu-util-command status                         shows the prepared configuration

Configurations:
EOF
    local entry
    for entry in "${configs[@]}"; do
        printf '  %-24s %s\n' "${entry%%|*}" "${entry#*|}"
    done
    cat <<EOF

State folder: $state_dir (DFU_SIMULATOR_STATE_DIR moves it).
Tool's image: DFU_SIMULATOR_FIRMWARE, else $script_dir/firmware.bin, else the running tool's.
--fast-progress, or DFU_SIMULATOR_FAST_PROGRESS=1, makes the simulated transfers take no time.
After a download with ":leave" the unit disappears from the next $replug_list_calls listings.
EOF
}

fail() { # exit code, message
    printf 'dfu-util: %s\n' "$2" >&2
    exit "$1"
}

# Makes the state folder (mode 0700) or checks that the one found belongs to this user.
own_state_dir() {
    [[ -n $state_dir ]] || fail "$EX_CANTCREAT" "no state folder: set DFU_SIMULATOR_STATE_DIR"
    if [[ ! -e $state_dir && ! -L $state_dir ]]; then
        mkdir -p -- "$(dirname -- "$state_dir")" && mkdir -m 700 -- "$state_dir" ||
            fail "$EX_CANTCREAT" "cannot make the state folder $state_dir"
    fi
    if [[ -L $state_dir || ! -d $state_dir || ! -O $state_dir ]]; then
        fail "$EX_CANTCREAT" "the state folder $state_dir is not a folder of this user"
    fi
    if [[ -z ${DFU_SIMULATOR_STATE_DIR:-} && $(stat -c %a -- "$state_dir") != 700 ]]; then
        fail "$EX_CANTCREAT" "the state folder $state_dir is open to other users"
    fi
}

# --- bytes --------------------------------------------------------------------

zeros() { head -c "$1" /dev/zero; }
erased() { head -c "$1" /dev/zero | tr '\0' '\377'; }
byte() { printf '%b' "\\x$(printf '%02x' "$1")"; }

text_field() { # 32 bytes: the text and NUL fill
    printf '%s' "$1"
    zeros $((32 - ${#1}))
}

info_block() { # type name revision [key value]...
    printf '\x12\x47\x23\x01'
    byte "$1"
    printf '\xff\xff\xff'
    text_field "$2"
    text_field "$3"
    shift 3
    while (($# >= 2)); do
        text_field "$1"
        text_field "$2"
        shift 2
    done
    printf '\x13\x47\x23\x01'
}

# A firmware image: vector table, information block, then filler text.
make_image() { # type codename revision
    local block
    block=$(mktemp) || exit "$EX_SOFTWARE"
    info_block "$1" "$2" "$3" build_time "2024-03-11 09:42:17" \
        git_rev "5e1d0c7a" "product" "$2" >"$block"
    {
        printf '\x00\x00\x02\x20\xc5\x01\x00\x08'
        local i
        for ((i = 0; i < 96; i++)); do
            printf '\xd5\x01\x00\x08'
        done
        cat "$block"
        yes "$2 firmware $3 -" | head -c $((image_size - 392 - $(wc -c <"$block")))
    }
    rm -f "$block"
}

otp_area() { # type, or "blank"
    if [[ $1 == blank ]]; then
        erased "$otp_size"
        return
    fi
    printf '\x11\x47\x23\x01'
    byte "$1"
    printf '\xff\xff\xff\x01\x00\x17\x05\x24\x00\x2a\x00'
    erased $((otp_size - 16))
}

firmware_file() { # prints the path of the tool's image, if there is one
    if [[ -n ${DFU_SIMULATOR_FIRMWARE-} ]]; then
        if [[ -r $DFU_SIMULATOR_FIRMWARE && -s $DFU_SIMULATOR_FIRMWARE ]]; then
            printf '%s\n' "$DFU_SIMULATOR_FIRMWARE"
            return 0
        fi
        printf 'dfu-util_simulator: cannot read %s, generating a stand-in image\n' \
            "$DFU_SIMULATOR_FIRMWARE" >&2
        return 1
    fi
    [[ -r $script_dir/firmware.bin ]] || return 1
    printf '%s\n' "$script_dir/firmware.bin"
}

desired_image() {
    local file
    if file=$(firmware_file); then
        cat "$file"
    else
        make_image "$desired_type" "$desired_codename" "$desired_revision"
    fi
}

# The tool's image with its last byte changed.
differing_image() {
    local tmp size last
    tmp=$(mktemp) || exit "$EX_SOFTWARE"
    desired_image >"$tmp"
    size=$(wc -c <"$tmp")
    last=$(tail -c 1 "$tmp" | od -An -tu1)
    head -c $((size - 1)) "$tmp"
    byte $(((last + 1) % 256))
    rm -f "$tmp"
}

# --- state --------------------------------------------------------------------

read_state() { # name, default
    local value
    if [[ -r $state_dir/$1 ]]; then
        value=$(<"$state_dir/$1")
        printf '%s' "${value:-$2}"
    else
        printf '%s' "$2"
    fi
}

# Written aside and renamed into place: a run reading at the same moment sees the old value or
# the new one, never the empty file that a truncating write leaves for an instant (which reads
# as the default, e.g. one unit attached).
write_state() { # name value
    printf '%s\n' "$2" >"$state_dir/$1.$$" && mv -f "$state_dir/$1.$$" "$state_dir/$1"
}

setup_config() { # config name
    local units=one otp=$desired_type flash=old fails="" after=replug
    case $1 in
    no_device) units=none ;;
    old_revision | replug_after_download) ;;
    same_revision_matching) flash=desired ;;
    same_revision_differing) flash=differing ;;
    blank_otp) otp=blank ;;
    other_product) otp=30 flash=rusk ;;
    unknown_type) otp=80 flash=unknown ;;
    two_devices) units=two ;;
    invalid_device) units=three_interfaces ;;
    otp_read_fails) fails=upload_OTP ;;
    download_fails) fails=download_FW ;;
    stay_after_download) after=stay ;;
    torn_firmware) flash=erased ;;
    no_access | read_protected | claimed) fails=$1 ;;
    download_cut_short) fails=download_cut_short ;;
    swap_after_download) after=swap ;;
    *)
        printf 'dfu-util_simulator: unknown configuration "%s"\n\n' "$1" >&2
        usage >&2
        exit "$EX_USAGE"
        ;;
    esac
    case $flash in
    old) make_image "$desired_type" "$desired_codename" "$old_revision" ;;
    desired) desired_image ;;
    differing) differing_image ;;
    rusk) make_image 30 Rusk 2.0.1 ;;
    unknown) make_image 80 Unknown 0.1.0 ;;
    erased) erased "$image_size" ;;
    esac >"$state_dir/flash.bin"
    otp_area "$otp" >"$state_dir/otp.bin"
    # Without a known image, a unit meant to hold it takes it from the running tool.
    if [[ $flash == desired || $flash == differing ]] && ! firmware_file >/dev/null 2>&1; then
        write_state flash_from_tool "$flash"
    else
        write_state flash_from_tool ""
    fi
    write_state units "$units"
    write_state fails "$fails"
    write_state after_download "$after"
    write_state absent_lists 0
    write_state devnum 5
    write_state serial "${serials[0]}"
    write_state config "$1"
}

ensure_state() {
    [[ -r $state_dir/config ]] || setup_config old_revision
}

# --- simulated transfers ------------------------------------------------------

pause_ms() {
    ((fast_progress)) && return
    sleep "$(($1 / 1000)).$(printf '%03d' $(($1 % 1000)))"
}

progress() { # label, byte count, duration in ms
    local i
    printf '%s\t[' "$1"
    for ((i = 0; i < 25; i++)); do
        pause_ms $(($3 / 25))
        printf '='
    done
    printf '] 100%% %12d bytes\n' "$2"
}

banner() {
    printf 'dfu-util 0.9\n\n'
    printf 'Copyright 2005-2009 Weston Schmidt, Harald Welte and OpenMoko Inc.\n'
    printf 'Copyright 2010-2016 Tormod Volden and Stefan Schmidt\n'
    printf 'This program is Free Software and has ABSOLUTELY NO WARRANTY\n'
    printf 'Please report bugs to http://sourceforge.net/p/dfu-util/tickets/\n\n'
}

unit_lines() { # devnum path serial alt...
    local devnum=$1 path=$2 serial=$3 alt
    shift 3
    for alt in "$@"; do
        printf 'Found DFU: [0483:df11] ver=2200, devnum=%s, cfg=1, intf=0, path="%s", alt=%s, name="%s", serial="%s"\n' \
            "$devnum" "$path" "$alt" "${alt_names[alt]}" "$serial"
    done
}

# Whether the unit is listed now; a unit that left DFU mode stays away for a few listings.
unit_is_back() {
    local absent
    absent=$(read_state absent_lists 0)
    ((absent <= 0))
}

vendor_selected() { # -d argument
    local vendor=${1%%:*}
    vendor=${vendor#0x}
    [[ -z $1 || ${vendor,,} == 0483 ]]
}

cmd_list() {
    banner
    vendor_selected "$device" || return 0
    local absent devnum
    absent=$(read_state absent_lists 0)
    if ((absent > 0)); then
        write_state absent_lists $((absent - 1))
        return 0
    fi
    devnum=$(read_state devnum 5)
    # dfu-util 0.9 opens every DFU device to list it; one it may not open is only warned about.
    if [[ $(read_state fails "") == no_access ]]; then
        printf 'dfu-util: Cannot open DFU device 0483:df11\n' >&2
        return 0
    fi
    case $(read_state units one) in
    one) unit_lines "$devnum" 1-1 "$(read_state serial "${serials[0]}")" 3 2 1 0 ;;
    two)
        unit_lines "$devnum" 1-1 "${serials[0]}" 3 2 1 0
        unit_lines $((devnum + 1)) 1-2 "${serials[1]}" 3 2 1 0
        ;;
    three_interfaces) unit_lines "$devnum" 1-1 "${serials[0]}" 2 1 0 ;;
    esac
    return 0
}

# Opens the one unit as dfu-util does, or fails as it would.
open_unit() { # alt
    local units
    units=$(read_state units one)
    if ! vendor_selected "$device" || [[ $units == none ]] || ! unit_is_back; then
        fail "$EX_IOERR" "No DFU capable USB device available"
    fi
    local fails
    fails=$(read_state fails "")
    if [[ $fails == no_access ]]; then
        printf 'dfu-util: Cannot open DFU device 0483:df11\n' >&2
        fail "$EX_IOERR" "No DFU capable USB device available"
    fi
    if [[ $units == two ]]; then
        fail "$EX_IOERR" "More than one DFU capable USB device found! Try \`--list' and specify the serial number or disconnect all but one device"
    fi
    if [[ ! $1 =~ ^[0-3]$ || ($units == three_interfaces && $1 == 3) ]]; then
        fail "$EX_IOERR" "No DFU capable USB device available"
    fi
    local name=${alt_names[$1]%%/*}
    printf 'Opening DFU capable USB device...\n'
    printf 'ID 0483:df11\n'
    printf 'Run-time device DFU version 011a\n'
    printf 'Claiming USB DFU Interface...\n'
    [[ $fails == claimed ]] && fail "$EX_IOERR" "Cannot claim interface"
    printf 'Setting Alternate Setting #%s ...\n' "$1"
    printf 'Determining device status: state = dfuIDLE, status = 0\n'
    printf 'dfuIDLE, continuing\n'
    printf 'DFU mode device DFU version 011a\n'
    printf 'Device returned transfer size 2048\n'
    printf 'DfuSe interface name: "%s"\n' "${name#@}"
}

number() { # decimal or 0x hexadecimal text
    [[ $1 =~ ^0[xX][0-9a-fA-F]+$ ]] && {
        printf '%d' "$(($1))"
        return
    }
    [[ $1 =~ ^[0-9]+$ ]] && {
        printf '%d' "$((10#$1))"
        return
    }
    return 1
}

# The tool keeps its image as firmware.bin beside the files it asks for.
adopt_tool_image() { # directory of the tool's work files
    local pending
    pending=$(read_state flash_from_tool "")
    [[ -n $pending && -r $1/firmware.bin ]] || return 0
    case $pending in
    desired) cat "$1/firmware.bin" ;;
    differing) DFU_SIMULATOR_FIRMWARE=$1/firmware.bin differing_image ;;
    esac >"$state_dir/flash.bin"
    write_state flash_from_tool ""
}

# Bytes [offset, offset + length) of a file, erased bytes past its end.
slice() { # file offset length
    local have
    have=$(($(wc -c <"$1") - $2))
    ((have < 0)) && have=0
    ((have > $3)) && have=$3
    tail -c +$(($2 + 1)) "$1" | head -c "$have"
    erased $(($3 - have))
}

cmd_upload() { # what the tool calls it
    [[ -n $upload_file ]] || fail "$EX_USAGE" "You need to specify one of -D or -U"
    [[ -n $dfuse ]] || fail "$EX_USAGE" "the simulated unit needs -s address:length for an upload"
    local address length
    address=$(number "${dfuse%%:*}") || fail "$EX_USAGE" "Invalid dfuse address: $dfuse"
    local modifiers=${dfuse#*:}
    [[ $dfuse == *:* ]] || modifiers=""
    length=$(number "${modifiers%%:*}") || fail "$EX_USAGE" "Invalid dfuse length in: $dfuse"
    ensure_state
    open_unit "$alt"
    local source base size
    [[ $alt == 0 ]] && adopt_tool_image "$(dirname "$upload_file")"
    case $alt in
    0) source=$state_dir/flash.bin base=$flash_base size=$flash_size ;;
    2) source=$state_dir/otp.bin base=$otp_base size=$otp_segment_size ;;
    *) fail "$EX_IOERR" "the simulated unit has no readable memory on alternate setting $alt" ;;
    esac
    if ((address < base || address >= base + size)); then
        fail "$EX_IOERR" "Failed to read memory at address 0x$(printf '%08x' "$address")"
    fi
    if ((address + length > base + size)); then
        length=$((base + size - address))
        printf 'Limiting upload to end of memory segment, %d bytes\n' "$length"
    fi
    # Read-out protection: the boot loader stalls the first upload request.
    if [[ $(read_state fails "") == read_protected ]]; then
        printf 'Upload\t['
        fail "$EX_IOERR" "dfuse_upload: libusb_control_msg returned -9"
    fi
    if [[ $1 == upload_OTP && $(read_state fails "") == upload_OTP ]]; then
        printf 'Upload\t[=====\n'
        fail "$EX_IOERR" "Error during upload"
    fi
    if [[ -e $upload_file ]]; then
        fail "$EX_CANTCREAT" "Cannot open file $upload_file for writing: File exists"
    fi
    slice "$source" $((address - base)) "$length" >"$upload_file" ||
        fail "$EX_CANTCREAT" "Cannot open file $upload_file for writing"
    local ms=$((150 + length / 16))
    progress Upload "$length" $((ms > 4000 ? 4000 : ms))
    printf 'Upload done.\n'
}

cmd_download() {
    [[ -n $download_file ]] || fail "$EX_USAGE" "You need to specify one of -D or -U"
    [[ -r $download_file ]] || fail "$EX_NOINPUT" "Could not open file $download_file for reading"
    printf 'Invalid DFU suffix signature\nA valid DFU suffix will be required in a future dfu-util release!!!\n' >&2
    ensure_state
    open_unit "$alt"
    [[ $alt == 0 ]] || fail "$EX_IOERR" "the simulated unit only accepts downloads to its internal flash"
    local size ms
    size=$(wc -c <"$download_file")
    ms=$((2000 + size / 16))
    ((ms > 6000)) && ms=6000
    printf 'Downloading to address = 0x08000000, size = %d\n' "$size"
    local fails
    fails=$(read_state fails "")
    if [[ $fails == download_FW || $fails == download_cut_short ]]; then
        printf 'Download\t[========'
        pause_ms $((ms / 3))
        printf '\n'
        # A unit that left mid-download does not come back by itself.
        [[ $fails == download_cut_short ]] && write_state units none
        fail "$EX_IOERR" "Error during download get_status"
    fi
    progress Download "$size" "$ms"
    if ! cp "$download_file" "$state_dir/flash.bin.new" ||
        ! mv "$state_dir/flash.bin.new" "$state_dir/flash.bin"; then
        fail "$EX_IOERR" "Error during download"
    fi
    printf 'Download done.\n'
    printf 'File downloaded successfully\n'
    if [[ :$dfuse: == *:leave:* ]]; then
        printf 'Transitioning to dfuMANIFEST state\n'
        local after
        after=$(read_state after_download replug)
        if [[ $after == replug || $after == swap ]]; then
            write_state absent_lists "$replug_list_calls"
            write_state devnum $(($(read_state devnum 5) + 1))
        fi
        # Another unit that holds the same image is attached in the written unit's place.
        [[ $after == swap ]] && write_state serial "${serials[1]}"
    fi
}

# --- command line -------------------------------------------------------------

command_name=""
fast_progress=0
[[ ${DFU_SIMULATOR_FAST_PROGRESS-} == 1 ]] && fast_progress=1
case ${1-} in
--dfu-util-command)
    command_name=${2-}
    shift $(($# >= 2 ? 2 : 1))
    ;;
help | -h | --help | "")
    usage
    exit 0
    ;;
*)
    usage >&2
    exit "$EX_USAGE"
    ;;
esac
if [[ ${1-} == --fast-progress ]]; then
    fast_progress=1
    shift
fi

device="" alt="" dfuse="" upload_file="" download_file=""
if [[ $command_name != setup_prepared_config ]]; then
    while (($#)); do
        case $1 in
        -d | --device) device=${2-} ;;
        -a | --alt) alt=${2-} ;;
        -s | --dfuse-address) dfuse=${2-} ;;
        -U | --upload) upload_file=${2-} ;;
        -D | --download) download_file=${2-} ;;
        *)
            shift
            continue
            ;;
        esac
        shift $(($# >= 2 ? 2 : 1))
    done
fi

case $command_name in
version | help) ;;
*) own_state_dir ;;
esac

case $command_name in
version) banner ;;
list)
    ensure_state
    cmd_list
    ;;
upload_OTP | upload_FW)
    banner
    cmd_upload "$command_name"
    ;;
download_FW)
    banner
    cmd_download
    ;;
setup_prepared_config)
    if [[ -z ${1-} ]]; then
        printf 'dfu-util_simulator: setup_prepared_config needs a configuration name\n\n' >&2
        usage >&2
        exit "$EX_USAGE"
    fi
    setup_config "$1"
    printf 'Simulated unit prepared: %s (state in %s)\n' "$1" "$state_dir"
    ;;
status)
    ensure_state
    printf 'Configuration: %s\nState folder: %s\n' "$(read_state config "")" "$state_dir"
    ;;
help) usage ;;
*)
    printf 'dfu-util_simulator: unknown command "%s"\n\n' "$command_name" >&2
    usage >&2
    exit "$EX_USAGE"
    ;;
esac
exit 0
