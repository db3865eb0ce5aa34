/*
 * Turns the tool's device listing into a ScanResult: make_scan runs the listing and passes its
 * output to scan_for_devices, which works on the text alone.
 */
#include "dfu/scan.h"

#include "dfu/command.h"
#include "dfu/dfu_util_parser.h"

namespace DFU {

ScanResult scan_for_devices(const QString& listing) {
    const DfuUtilParser parser(listing);
    ScanResult result;
    result.devices.reserve(parser.serials.size());
    for (const QString& serial : parser.serials)
        result.devices.push_back(DeviceItem{serial});
    if (parser.status == DfuUtilParser::one_dfu_device)
        result.status = 0;
    return result;
}

ScanResult make_scan(const StopCheck& stop) {
    RunOptions options;
    options.stop = stop;
    const CommandResult run = run_command(CmdID::list, {}, options);
    // A failed run keeps the default status 1 and an empty device list, whatever it printed.
    ScanResult result = run.status == 0 ? scan_for_devices(run.output) : ScanResult();
    result.error_output = run.error_output;
    return result;
}

} // namespace DFU
