#include "dm/web/DUIIE.h"

#include "dm/DMBuiltin.h"
#include "dm/web/DMWebEngine.h"

namespace DM {

// Every application has the "ie" class: the client's "realie" host builds one inside its
// real window.
DM_BUILTIN_CLASS(DUIIE)

DUIIE::DUIIE() = default;

DUIIE::~DUIIE() = default;

DMCode DUIIE::OnAttribute(const std::u16string& lowerName, const std::u16string& value, bool loading)
{
    if (lowerName == u"btranslatekeybordmsg" || lowerName == u"bdisablescriptwarn") {
        return DM_ECODE_OK;
    }
    return DUIWebWidget::OnAttribute(lowerName, value, loading);
}

namespace {

DMWebEngineOptions IeEngineOptions()
{
    DMWebEngineOptions options;
    options.dataFolder = DefaultIeDataFolder();
    // This engine's folder holds only the client's own pages and its portal's: one web
    // process serves every "ie" widget.
    options.shareProcess = true;
    // Drawn in software, as the hosted browser control it stands for draws by default: its
    // pages are the client's and its portal's forms and small animations, and the start-up
    // does not wait for the GL driver. The game's engine (the plug-in) is the one that draws
    // with the GPU.
    options.gpuDrawing = false;
    return options;
}

}  // namespace

void DUIIE::PreparePage(const std::u16string& url) { DMWebEngine::Prepare(IeEngineOptions(), url); }

GtkWidget* DUIIE::DV_CreateGtkContent()
{
    DMWebEngine& engine = StartEngine(IeEngineOptions());
    engine.SetSink(sink_);
    // Loading a blank page would start a web process (about 70 MiB) for a widget that may
    // never show anything else.
    if (!PendingUrl().empty() && !DMClassNameEquals(PendingUrl().c_str(), u"about:blank")) {
        engine.Navigate(PendingUrl().c_str(), nullptr);
    }
    return engine.Widget();
}

HRESULT DUIIE::SetWebEventSink(IDMWebEvent* sink)
{
    sink_ = sink;
    if (DMWebEngine* engine = GetEngine()) {
        engine->SetSink(sink);
    }
    return S_OK;
}

}  // namespace DM
