#pragma once

// Makes the column's viewport known to assistive technology as a list of
// images, one per picture, each named by its file and with a press action
// that clicks it. Installed once per process.
void installColumnAccessibility();
