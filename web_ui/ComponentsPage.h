#pragma once

#include "httpd/tarvik.h"

#include <string>

// The wizard's component pages: choosing the components of an installation or upgrade, updating
// installed components, and adding or removing them. One handler serves the three.
enum class ComponentsPageKind { select = 0, update = 1, add = 2 };

void componentsPage(httpd_arg* arg, ComponentsPageKind kind);

// Sends the page's form to the back end as one "component_selection" request; returns the answer.
std::string componentsPost(httpd_arg* arg);

void selectComponentsPage(httpd_arg* arg);
void updateComponentsPage(httpd_arg* arg);
void addComponentsPage(httpd_arg* arg);
