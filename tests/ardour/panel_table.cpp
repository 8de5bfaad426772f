// Prints the panel's controls as the Ardour tests expect a host to show them:
// one line per control, "id<TAB>name<TAB>kind<TAB>label|label|...".
#include "VoyagerModel.h"

#include <iostream>

int main()
{
    for (const auto& c : voy::controls())
    {
        const char* kind = c.kind == voy::Kind::Knob   ? "knob"
                         : c.kind == voy::Kind::Toggle ? "toggle"
                         : c.kind == voy::Kind::Switch ? "switch"
                                                       : "edit";
        std::cout << c.id << '\t' << c.name << '\t' << kind << '\t'
                  << c.choices.joinIntoString ("|") << '\n';
    }
    return 0;
}
