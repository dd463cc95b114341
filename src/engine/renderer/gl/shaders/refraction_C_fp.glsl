/* refraction_C fragment stage: written with the issue that adds this program to the set. */
