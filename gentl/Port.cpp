/*
 * Answers the port and URL information queries that every port shares. PortFactsInfo maps each
 * PORT_INFO command onto the given facts. UrlInfo parses the description URL, then answers from it
 * or from the port's schema version. Both use the copy rule of InfoValue and refuse unknown
 * commands with GC_ERR_INVALID_PARAMETER.
 */
#include "gentl/Port.h"

#include "gentl/DescriptionUrl.h"
#include "gentl/InfoValue.h"

namespace Kovon::GenTL {

GC_ERROR PortFactsInfo(const PortFacts& facts, PORT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer,
                       size_t* size) {
    switch (cmd) {
        case PORT_INFO_ID:
            return CopyInfoText(facts.id, type, buffer, size);
        case PORT_INFO_VENDOR:
            return CopyInfoText(facts.vendor, type, buffer, size);
        case PORT_INFO_MODEL:
            return CopyInfoText(facts.model, type, buffer, size);
        case PORT_INFO_TLTYPE:
            return CopyInfoText(facts.tlType, type, buffer, size);
        case PORT_INFO_MODULE:
            return CopyInfoText(facts.module, type, buffer, size);
        case PORT_INFO_LITTLE_ENDIAN:
            // Little endian is the inverse of bigEndian, so exactly one of the two commands
            // reports true.
            return CopyInfoBool(!facts.bigEndian, type, buffer, size);
        case PORT_INFO_BIG_ENDIAN:
            return CopyInfoBool(facts.bigEndian, type, buffer, size);
        case PORT_INFO_ACCESS_READ:
        case PORT_INFO_ACCESS_WRITE:
            // Every port reports both read and write access, and neither NA nor NI.
            return CopyInfoBool(true, type, buffer, size);
        case PORT_INFO_ACCESS_NA:
        case PORT_INFO_ACCESS_NI:
            return CopyInfoBool(false, type, buffer, size);
        case PORT_INFO_VERSION:
            // A null version text means the port has none, and is never copied.
            if (facts.version == nullptr) return GC_ERR_NOT_AVAILABLE;
            return CopyInfoText(facts.version, type, buffer, size);
        case PORT_INFO_PORTNAME:
            return CopyInfoText(facts.portName, type, buffer, size);
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

GC_ERROR UrlInfo(Port& port, const std::string& url, URL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer,
                 size_t* size) {
    // The URL is parsed up front; 'parsed' may be empty, and each case that uses it tests it
    // first.
    const auto parsed = ParseDescriptionUrl(url);
    int32_t major = 0, minor = 0;
    switch (cmd) {
        case URL_INFO_URL:
            return CopyInfoText(url, type, buffer, size);
        case URL_INFO_SCHEMA_VER_MAJOR:
        case URL_INFO_SCHEMA_VER_MINOR:
            // Major and minor come from one SchemaVersion call, and the command picks which one is
            // copied.
            if (!port.SchemaVersion(major, minor)) return GC_ERR_NOT_AVAILABLE;
            return CopyInfoValue<int32_t>(
                INFO_DATATYPE_INT32, cmd == URL_INFO_SCHEMA_VER_MAJOR ? major : minor, type, buffer, size);
        case URL_INFO_FILE_VER_MAJOR:
        case URL_INFO_FILE_VER_MINOR:
        case URL_INFO_FILE_VER_SUBMINOR:
        case URL_INFO_FILE_SHA1_HASH:
            // File versions and the hash are not available for any URL.
            return GC_ERR_NOT_AVAILABLE;
        case URL_INFO_FILE_REGISTER_ADDRESS:
        case URL_INFO_FILE_SIZE:
            // Address and size exist only for local URLs, whose file lies in the port's register
            // space.
            if (!parsed || parsed->scheme != DescriptionUrl::Scheme::kLocal) return GC_ERR_NOT_AVAILABLE;
            return CopyInfoValue<uint64_t>(INFO_DATATYPE_UINT64,
                                           cmd == URL_INFO_FILE_SIZE ? parsed->size : parsed->address, type,
                                           buffer, size);
        case URL_INFO_SCHEME: {
            if (!parsed) return GC_ERR_NOT_AVAILABLE;
            // Any scheme other than local or http is reported as file.
            const int32_t scheme = parsed->scheme == DescriptionUrl::Scheme::kLocal  ? URL_SCHEME_LOCAL
                                   : parsed->scheme == DescriptionUrl::Scheme::kHttp ? URL_SCHEME_HTTP
                                                                                     : URL_SCHEME_FILE;
            return CopyInfoValue<int32_t>(INFO_DATATYPE_INT32, scheme, type, buffer, size);
        }
        case URL_INFO_FILENAME:
            if (!parsed) return GC_ERR_NOT_AVAILABLE;
            return CopyInfoText(parsed->fileName, type, buffer, size);
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

}  // namespace Kovon::GenTL
