#pragma once

// Points the command table at the work directory's dfu-util, or at the simulator script when
// simulator::use is set; extracts the tool, the libraries and the image into the work directory
// and runs the tool's self-test. True when extraction and self-test succeeded.
bool prepare_dfu_util();
