#pragma once

// Gives the main view the page widget of each feature that has one.
struct DeploymentSettings;

// `settings`: the deployment's web sites, for the links the pages copy.
void registerMainPages(const DeploymentSettings& settings);
