// The texts of the five interface string sets, stored as UTF-16 literals.
//
// Built during static initialisation, constant afterwards; read by the main
// thread and, during loading, by the audio device thread. Leading and
// trailing spaces belong to the texts (the views append the numbers right
// after a label). Some texts differ in form from their counterparts on
// purpose: the Filipino audio-rate label has no space after its colon, the
// Spanish start prompt ends with a space, and the Drummer set puts "PPQ: ",
// "IDK: " and "Tempo: " in front of the numbers the others label tempo,
// ticks and beats per minute.
#include "display/string_sets.h"

namespace {

// The slots in their numbered order.
constexpr WideText StringSet::*SLOT_MEMBERS[STRING_SET_SLOTS] = {
    &StringSet::notesLabel,        &StringSet::npsLabel,
    &StringSet::frameLabel,        &StringSet::audioFpsLabel,
    &StringSet::imageFpsLabel,     &StringSet::polyphonyLabel,
    &StringSet::tempoLabel,        &StringSet::ticksLabel,
    &StringSet::bpmLabel,          &StringSet::vscaleLabel,
    &StringSet::startPrompt,       &StringSet::firstPhaseTitle,
    &StringSet::bytesLoadedSuffix, &StringSet::noteEventsSuffix,
    &StringSet::secondPhaseTitle,  &StringSet::framesSynthesizedSuffix,
    &StringSet::fpsSuffix,         &StringSet::chooserHint,
};

StringSet makeSet(const std::u16string_view (&texts)[STRING_SET_SLOTS]) {
    StringSet set;
    for (int i = 0; i < STRING_SET_SLOTS; ++i) set.*SLOT_MEMBERS[i] = wideText(texts[i]);
    return set;
}

}  // namespace

const StringSet russianTexts = makeSet({
    u"Ноты: ",
    u"Ноты в секунду: ",
    u"Кадр: ",
    u"Аудио кадров в секунду: ",
    u"Изображение кадров в секунду: ",
    u"Полифония: ",
    u"Темп: ",
    u"Системный тик: ",
    u"Ударов в минуту: ",
    u"вертикальный гамма: ",
    u"НАЖМИТЕ КЛАВИШУ ПРОБЕЛ, ЧТОБЫ НАЧАТЬ",
    u"ЗАГРУЗКА (первая фаза)",
    u" байт загружено",
    u" Примечание События обработаны",
    u"ЗАГРУЗКА (вторая фаза)",
    u" синтезированные кадры",
    u" кадров в секунду",
    u"↑↓ для настройки кадров в секунду, введите для начала",
});

const StringSet englishTexts = makeSet({
    u"Notes: ",
    u"NPS: ",
    u"Frame: ",
    u"audio FPS: ",
    u"image FPS: ",
    u"Polyphony: ",
    u"Tempo: ",
    u"Ticks: ",
    u"BPM: ",
    u"vscale: ",
    u"PRESS SPACE TO START",
    u"LOADING (first phase)",
    u" bytes loaded",
    u" Note Events processed",
    u"LOADING (second phase)",
    u" frames synthesized",
    u" fps",
    u"↑↓ to adjust the fps, enter to start",
});

const StringSet filipinoTexts = makeSet({
    u"Mga Tala: ",
    u"NPS: ",
    u"Frame: ",
    u"FPS audio:",
    u"larawan FPS: ",
    u"Polyphony: ",
    u"Oras: ",
    u"Ticks: ",
    u"BPM: ",
    u"vscale: ",
    u"PRESS SPACE PARA MAGSIMULA",
    u"LOADING (unang yugto)",
    u" na-load ang mga byte",
    u" Tandaan Mga kaganapang naproseso",
    u"LOADING (ikalawang yugto)",
    u" na-synthesize ang mga frame",
    u" fps",
    u"↑↓ upang ayusin ang fps, ipasok upang magsimula",
});

const StringSet drummerTexts = makeSet({
    u"Snares and Kicks: ",
    u"SAKPS: ",
    u"Frame: ",
    u"audio FPS: ",
    u"image FPS: ",
    u"Polyphony: ",
    u"PPQ: ",
    u"IDK: ",
    u"Tempo: ",
    u"vscale: ",
    u"PRESS SPACE TO START DRUMMER AUTOMATIC",
    u"LOADING DRUM SET (first phase)",
    u" bytes loaded",
    u" Note Events processed",
    u"LOADING (second phase)",
    u" frames synthesized",
    u" fps",
    u"↑↓ to adjust the drum fps, enter to start",
});

const StringSet spanishTexts = makeSet({
    u"Notas: ",
    u"NPS: ",
    u"Frame: ",
    u"FPS audio: ",
    u"FPS imagen: ",
    u"Polifonia: ",
    u"Tempo: ",
    u"Ticks: ",
    u"BPM: ",
    u"vscale: ",
    u"PRESIONA ESPACIO PARA EMPEZAR ",
    u"CARGANDO (primera fase)",
    u" bytes cargados",
    u" Eventos de Notas Cargado",
    u"CARGANDO (segunda fase)",
    u" frames sincronizado",
    u" fps",
    u"↑↓ para ajustar los fps, presiona enter",
});

const StringSet* const ALL_STRING_SETS[STRING_SET_COUNT] = {
    &russianTexts, &englishTexts, &filipinoTexts, &drummerTexts, &spanishTexts};

const WideText separatorText = wideText(u"/");

const StringSet* currentStringSet = &englishTexts;

const WideText& stringSetSlot(const StringSet& set, int slot) {
    return set.*SLOT_MEMBERS[slot < 0 || slot >= STRING_SET_SLOTS ? 0 : slot];
}
