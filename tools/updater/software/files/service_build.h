/*
 * Tells at run time how the UPDATER_SERVICE_BUILD switch was compiled.
 */
#pragma once

bool have_service_build();
