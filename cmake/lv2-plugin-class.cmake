# Gives the plug-in in the LV2 bundle's dsp.ttl the class hosts file it under, which the framework's Turtle
# leaves at lv2:Plugin. Runs after the framework's juce_lv2_helper has written the bundle's Turtle; running it
# again changes nothing.
#   cmake -DTURTLE=BUNDLE/dsp.ttl -DURI=PLUGIN_URI -DCLASS=lv2:DelayPlugin -P lv2-plugin-class.cmake
file(READ "${TURTLE}" turtle)
set(statement "<${URI}> a ${CLASS} .")
string(FIND "${turtle}" "${statement}" found)
if(found GREATER_EQUAL 0)
    return()
endif()
# The statement needs the lv2: prefix and the plug-in's own description in this file.
string(FIND "${turtle}" "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> ." prefix)
string(FIND "${turtle}" "<${URI}>\n" subject)
if(prefix LESS 0 OR subject LESS 0)
    message(FATAL_ERROR "${TURTLE} does not describe <${URI}> with the lv2: prefix: its class is not added")
endif()
file(APPEND "${TURTLE}" "\n${statement}\n")
