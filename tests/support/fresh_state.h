// Puts every module's state back as a fresh process has it. The test main
// calls it before every test.
#pragma once

void reset_program_state();
