// What the e-book fuzz harnesses do with an engine that opened: outline, properties, the text
// and elements of the first pages, and a small rendering of page 1.
#pragma once

#include "DocEngine.h"

inline void ExerciseBookEngine(DocEngine* engine) {
    engine->GetOutline();
    for (int prop = DocProperty_Title; prop <= DocProperty_Fonts; prop++) engine->GetDocProperty((DocProperty)prop);
    int count = engine->GetPageCount();
    for (int p = 1; p <= count && p <= 20; p++) {
        engine->GetPageText(p, u"\n");
        engine->GetPageElements(p);
    }
    if (count > 0) engine->RenderPageBitmap(1, 0.2f, 0);
}
