#pragma once

// Gives the main view the page widget of each feature that has one.
void registerMainPages();
