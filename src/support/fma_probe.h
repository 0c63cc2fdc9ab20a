// The two timing loops of the multiply-add probe and their seeds.
#pragma once

extern volatile double probe_x, probe_b, probe_c, probe_d;

void kavix_try_normal();
void kavix_try_fma();
