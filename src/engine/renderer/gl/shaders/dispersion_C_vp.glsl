/* dispersion_C vertex stage: written with the issue that adds this program to the set. */
