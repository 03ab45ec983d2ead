// The banner both settings stores write at the top of the settings file, as the tests expect it
// byte for byte.
#pragma once

constexpr const char* kBanner =
    "###############################################################################\n"
    "# IF MODIFICATIONS ARE MADE TO THIS FILE DIRECTLY, THE FOLLOWING MUST BE RUN\n"
    "# TO COMMIT THE CHANGES:\n"
    "#\n"
    "# For full QUV installations:\n"
    "#   /var/quv/bin/quv -s -f\n"
    "#\n"
    "# For rules only installations:\n"
    "#   /var/quv/bin/zib -uf\n"
    "#\n"
    "###############################################################################\n";
