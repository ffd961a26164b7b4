#pragma once

#include "httpd/tarvik.h"
#include "web_ui/HtmlTemplate.h"

#include <string>

class TiXmlElement;

// The component settings page "/cp.html": the typed settings of the chosen products and components
// as a form, whose values go back to the back end with "set_component_params".
void componentParamsPage(httpd_arg* arg);

// Reads the settings form, sends it and returns the back end's answer text.
std::string componentParamsPost(httpd_arg* arg);

// Draws one setting of the product into "components_settings", "parameter_lists", "checking_code"
// and "initial_recheck_code".
void componentSettingsForm(const TiXmlElement* setting, TemplateVariables& variables,
                           const std::string& productId);
